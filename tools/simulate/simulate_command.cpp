// `dravretention simulate`: its options, and the command: reads the policy and the schedule,
// checks them, runs the simulation and writes its report and picture.
#include "simulate/simulate_command.h"

#include <cstdint>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "civil_time.h"
#include "cli/choice_options.h"
#include "cli/number_options.h"
#include "cli/rule_options.h"
#include "dravretention.h"
#include "input/policy_document.h"
#include "input/targets_input.h"
#include "input/zone_words.h"
#include "policy_fields.h"
#include "simulate/simulate.h"
#include "simulate/simulate_output.h"
#include "simulate/simulate_staircase.h"
#include "support/duration.h"
#include "support/progress.h"
#include "support/tool_support.h"
#include "svg/output_file.h"

namespace dravtool {

namespace {

// Turns the command line of `simulate` into a SimulationRequest and hands the finished Simulation
// to the writers. add_simulate_command binds the options to one shared struct and puts a callback
// in the command table; the callback calls run_simulate, which settles where the policy comes
// from, fills the request, checks it and only then simulates. Input refused here leaves as a
// ToolError with kExitUsage. The order matters: check_schedule_fits needs both the schedule from
// read_schedule and the policy in the request.
struct SimulateOptions {
    std::string policy_file;  // a policy document, or empty for the rule options
    bool lenient = false;
    RuleOptions rules;
    // Held as typed, so that error messages can quote them. Empty start means now; empty timezone
    // means the process's own zone.
    std::string every, span, start, timezone;
    uint64_t keep_within = 0;
    std::string format = "text";
    std::string svg;
};

// Beyond this a simulation takes minutes; a schedule that long is almost surely a typo.
constexpr uint64_t kMaxSnapshots = 10'000'000;

// Zero is refused for both callers: read_schedule divides by the spacing, and a span of 0 would
// give a count of 0, which wraps in the count - 1 of check_schedule_fits.
uint64_t duration_option(const std::string &option, const std::string &text) {
    std::string error;
    auto seconds = parse_duration(text, &error);
    if (!seconds) throw ToolError(kExitUsage, option + ": " + error + ", got \"" + text + "\"");
    if (*seconds == 0)
        throw ToolError(kExitUsage,
                        option + ": a span of more than 0s is needed, got \"" + text + "\"");
    return *seconds;
}

// The schedule: the spacing, the number of snapshots and the first one's time.
void read_schedule(const SimulateOptions &o, SimulationRequest &request) {
    request.every = duration_option("--every", o.every);
    const uint64_t span = duration_option("--for", o.span);
    // Rounds up, so a step that has begun counts: 25h at 12h is 90000 / 43200 = 2 with a
    // remainder, so 3 snapshots, at 0h, 12h and 24h. An exact 24h gives 2, with none at the very
    // end of the span. Testing the remainder avoids the overflow that adding every - 1 before
    // dividing could cause.
    request.count = span / request.every + (span % request.every != 0);
    if (request.count > kMaxSnapshots)
        throw ToolError(kExitUsage, "simulate: --for " + o.span + " at --every " + o.every +
                                        " makes " + std::to_string(request.count) +
                                        " snapshots; at most " + std::to_string(kMaxSnapshots) +
                                        " are simulated");
    if (o.start.empty() || o.start == "now") {
        constexpr auto kMinute = static_cast<uint64_t>(drav::kMinute);
        // Integer division drops the seconds past the minute: 125 becomes 120.
        request.start = static_cast<uint64_t>(std::time(nullptr)) / kMinute * kMinute;
    } else {
        std::string error;
        auto start = parse_time(o.start, &error);
        if (!start) throw ToolError(kExitUsage, "--start: " + error + ", got \"" + o.start + "\"");
        request.start = *start;
    }
}

// The last snapshot must be a time that the policy's rules can place.
void check_schedule_fits(const SimulationRequest &request) {
    // Cannot wrap, as read_schedule gives a count of at least 1.
    const uint64_t steps = request.count - 1;
    // Snapshot times only rise, so checking the last one against this limit covers them all. The
    // lower limit holds only while the policy has period rules on.
    const uint64_t last_limit =
        drav::period_rules_on(request.policy) ? uint64_t{RETENTION_PERIODIC_TIME_MAX} : UINT64_MAX;
    // Divides instead of computing start + steps * every, which could overflow; the first test
    // keeps the subtraction from wrapping. With a limit of 100, start 40 and every 20, 60 / 20
    // allows 3 steps, so snapshots at 40, 60, 80 and 100 fit and a fifth does not.
    if (request.start > last_limit || steps > (last_limit - request.start) / request.every)
        throw ToolError(kExitUsage,
                        last_limit == uint64_t{RETENTION_PERIODIC_TIME_MAX}
                            ? "simulate: the schedule runs past 2038-01-19T03:14:07Z, the latest "
                              "time that the period rules place; start earlier or run shorter"
                            : "simulate: the schedule runs past the largest time (64 bits)");
}

int run_simulate(const SimulateOptions &o) {
    const bool rule_options = o.rules.given();
    const bool from_document = !o.policy_file.empty();
    // Exactly one source of the policy gets past these two checks, so the branch that reads it
    // below can test from_document alone.
    if (from_document && rule_options)
        throw ToolError(kExitUsage,
                        std::string("simulate: give either a policy document or the rule "
                                    "options (") +
                            kRuleOptionsText + "), not both");
    if (!from_document && !rule_options)
        throw ToolError(kExitUsage, std::string("simulate: no policy: give a policy document or "
                                                "the rule options (") +
                                        kRuleOptionsText + ")");
    if (!o.timezone.empty()) require_usable_zone(o.timezone, "simulate");
    // Checked up front, so that a path this refuses is reported before a long simulation and not
    // after it.
    if (!o.svg.empty()) check_output_path(o.svg, "--svg");

    SimulationRequest request;
    read_schedule(o, request);
    if (from_document) {
        // Only the policy is taken from the document; the zone and the within rule come from the
        // options in either case.
        request.policy =
            read_policy_document(
                read_input(o.policy_file, "the policy document"), input_name(o.policy_file),
                o.lenient ? DocumentReading::lenient : DocumentReading::strict, PairNeeded::no)
                .policy;
    } else {
        request.policy = rule_policy(o.rules, "simulate");
    }
    request.timezone = o.timezone;
    request.keep_within = o.keep_within;
    // Needed because the request would otherwise keep its default of 60 samples.
    if (o.svg.empty()) request.samples = 0;  // the states are kept for the picture only
    check_schedule_fits(request);

    const Simulation sim = simulate(request);
    // The picture goes first: if writing it throws, no report has been printed yet.
    if (!o.svg.empty()) write_simulation_svg_file(o.svg, sim);
    if (o.format == "json")
        write_simulation_json(std::cout, sim);
    else
        write_simulation_text(std::cout, sim);
    return kExitOk;
}

}  // namespace

void add_simulate_command(CLI::App &app, CommandTable &table) {
    // The parser keeps references to these fields and fills them after this function has returned,
    // so the struct lives on the heap, with shared ownership.
    auto options = std::make_shared<SimulateOptions>();
    SimulateOptions &o = *options;
    auto *cmd = app.add_subcommand(
        "simulate",
        "Show what a policy keeps when it prunes after every snapshot of a schedule; reads "
        "and writes no store.");
    cmd->footer(
        "Prints the kept set at the end, each rule's count and reach, and the largest gap "
        "between kept snapshots at each age.\n"
        "Example: dravretention simulate examples/plan-policy.json --every 2h --for 366d "
        "--start 2023-07-01T00:00:00Z --timezone 'CET-1CEST,M3.5.0,M10.5.0/3' --svg sim.svg\n"
        "Durations: digits and a unit, repeated: s, m, h, d, w, y (15m, 1h30m, 400d, 2y; a year "
        "is 365 days).");
    // The positional argument and --policy fill the same field, so run_simulate cannot tell them
    // apart.
    cmd->add_option("document", o.policy_file,
                    "Policy document (JSON) file, or - for standard input")
        ->type_name("[POLICY|-]");
    cmd->add_option("--policy", o.policy_file, "The policy document, as the argument above")
        ->type_name("FILE|-");
    cmd->add_flag("--lenient", o.lenient,
                  "Read the policy document as the library does, without the strict checks");
    add_rule_options(cmd, o.rules);
    // Bound outside o.rules, so --keep-within does not count as a rule option and can go along
    // with a policy document.
    add_keep_within_option(cmd, o.keep_within);
    cmd->add_option(
           "--every", o.every,
           std::string("Time between snapshots, such as 15m, 1h or 1d (") + kDurationUnits + ")")
        ->type_name("DURATION")
        ->required();
    cmd->add_option("--for", o.span, "How long the schedule runs, such as 400d")
        ->type_name("DURATION")
        ->required();
    cmd->add_option("--start", o.start,
                    "Time of the first snapshot: seconds since the epoch, ISO 8601 with a zone, "
                    "or now (the default: now, to the minute)")
        ->type_name("TIME");
    cmd->add_option("--timezone", o.timezone,
                    "POSIX TZ string of the local time the rules use (default: this process's)")
        ->type_name("TZ");
    // run_simulate treats whatever is not "json" as text, so a new format needs a branch there as
    // well as a word here.
    cmd->add_option("--format", o.format, "Output format: text (default) or json")
        ->transform(one_of({"text", "json"}));
    cmd->add_option("--svg", o.svg, "Also draw the kept set as it evolves into FILE (SVG)")
        ->type_name("FILE");
    add_quiet_option(cmd);
    // Captures the shared pointer by value, which keeps the struct alive until the command runs;
    // capturing the reference o instead would leave it dangling.
    table.push_back({cmd, [options] { return run_simulate(*options); }});
}

}  // namespace dravtool
