// `dravretention plan`: its options, how the file arguments fill them, and the plan made and
// written (text, JSON, SVG).
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "plan.h"
#include "plan_output.h"
#include "svg_timeline.h"
#include "targets_input.h"
#include "tool_support.h"

namespace dravtool {

namespace {

// Turns the command line of plan into one policy, one list of targets and the output made from
// them. CLI11 fills the shared options while it parses; the callback in the command table then
// runs resolve_and_run, which assigns the positional files and settles where the policy comes
// from. run_plan checks that choice, reads the inputs, makes the plan and writes it. The option
// pointers must be set before the callback runs, because they tell a value that was typed from a
// default.
struct PlanOptions {
    std::string policy_file;
    bool periodic = false;
    bool recent = false;
    // Kept optional so that an explicit type of 0 still counts as a policy, unlike leaving the
    // option out.
    std::optional<int32_t> policy_type;
    uint32_t hourly = 0, daily = 0, weekly = 0, monthly = 0, yearly = 0, recently = 0;
    // Empty means the local time of this process.
    std::string timezone;
    int32_t extra_drop = 0;
    std::string targets = "-";
    std::string format = "text";
    std::string svg;
    std::string only;
    std::vector<std::string> files;  // positional: [POLICY|-] [TARGETS|-], or [TARGETS|-]
    // Given on the command line: the policy document, the targets, any rule option.
    CLI::Option *policy_opt = nullptr;
    // Needed because the default \"-\" looks the same as a typed \"-\", and only an untyped one
    // may be replaced by a positional file.
    CLI::Option *targets_opt = nullptr;
    std::vector<CLI::Option *> rule_opts;
};

// Expects the files to be resolved already: from_document says whether policy_file is to be read,
// and the counts are used only when it is false.
int run_plan(const PlanOptions &o, bool from_document) {
    // Standard input can be read to its end only once, so the second reader would find nothing.
    if (from_document && o.policy_file == "-" && o.targets == "-")
        throw ToolError(kExitUsage,
                        "plan: the policy and the targets cannot both come from standard input");
    // Counts alone do not make a policy here: --daily 7 without a type or a rule flag ends in this
    // error.
    if (!from_document && !o.periodic && !o.recent && !o.policy_type)
        throw ToolError(kExitUsage,
                        "plan: no policy: give --policy FILE, or --periodic, "
                        "--recent or --policy-type N with the counts");
    // One byte of the buffer is kept for the terminating NUL, so a string exactly as long as the
    // buffer is refused too.
    if (o.timezone.size() >= RETENTION_TZ_BUF_SIZE)
        throw ToolError(kExitUsage, "plan: a timezone has at most " +
                                        std::to_string(RETENTION_TZ_BUF_SIZE - 1) + " bytes");
    require_usable_zone(o.timezone, "plan");
    PlanRequest request;
    if (from_document) {
        request.policy =
            read_policy_document(read_input(o.policy_file), input_name(o.policy_file)).policy;
    } else {
        // The flags add their bits to the number given: --policy-type 1 with --recent makes 5, and
        // --recent alone makes 4.
        request.policy.policyType = o.policy_type.value_or(0) |
                                    (o.periodic ? RETENTION_TYPE_PERIODIC : 0) |
                                    (o.recent ? RETENTION_TYPE_RECENT : 0);
        request.policy.hourlyRetainNum = o.hourly;
        request.policy.dailyRetainNum = o.daily;
        request.policy.weeklyRetainNum = o.weekly;
        request.policy.monthlyRetainNum = o.monthly;
        request.policy.yearlyRetainNum = o.yearly;
        request.policy.recentlyRetainNum = o.recently;
    }
    request.timezone = o.timezone;
    request.extra_drop = o.extra_drop;
    // The targets are read and parsed before the plan is made, so bad input ends the command
    // before a drawing or a listing is begun.
    request.targets = parse_targets(read_input(o.targets), input_name(o.targets));
    const Plan plan = make_plan(std::move(request));
    // The drawing gets the whole plan and no filter, so --only narrows the listing but not the
    // SVG.
    if (!o.svg.empty()) write_svg_file(o.svg, plan);
    // An --only that was not given is the empty string and ends in the last branch; the parser
    // admits no words but keep and prune.
    const PlanFilter filter = o.only == "keep"    ? PlanFilter::kept
                              : o.only == "prune" ? PlanFilter::pruned
                                                  : PlanFilter::all;
    if (o.format == "json")
        write_plan_json(std::cout, plan, filter);
    else
        write_plan_text(std::cout, plan, filter);
    return kExitOk;
}

// File arguments fill what the options left open: the policy document first, unless the rule
// options make the policy, then the targets.
int resolve_and_run(PlanOptions &o) {
    // Looks at whether an option was typed, not at its value, so --hourly 0 counts as a rule
    // option as well.
    bool rule_options = false;
    for (auto *opt : o.rule_opts) rule_options = rule_options || opt->count() > 0;
    bool from_document = o.policy_opt->count() > 0;
    bool targets_given = o.targets_opt->count() > 0;
    for (const std::string &file : o.files) {
        // With two files and no options, the first becomes the policy and the second the targets.
        // With --recent --recently 3, the first file is already the targets and a second one is
        // refused. The order of these branches is what gives the policy its precedence.
        if (!from_document && !rule_options) {
            o.policy_file = file;
            from_document = true;
        } else if (!targets_given) {
            o.targets = file;
            targets_given = true;
        } else {
            throw ToolError(kExitUsage, "plan: the file argument \"" + file +
                                            "\" has nothing left to name: the policy "
                                            "and the targets are given already");
        }
    }
    // Only an explicit --policy can lead here, since the loop never takes a file as the policy
    // once a rule option was typed.
    if (from_document && rule_options)
        throw ToolError(kExitUsage,
                        "plan: give either a policy document or the rule options "
                        "(--periodic, --recent, --policy-type, --hourly ...), "
                        "not both");
    return run_plan(o, from_document);
}

}  // namespace

void add_plan_command(CLI::App &app, CommandTable &table) {
    // CLI11 keeps references to these fields and writes to them after this function has returned,
    // so they live on the heap and the callback holds a share of them.
    auto o = std::make_shared<PlanOptions>();
    auto *plan = app.add_subcommand(
        "plan", "Show which targets a policy keeps and why; reads and writes no store.");
    plan->footer(
        "Targets: one per line \"ID TIME [USER_LOCK [APP_LOCK]]\" (TIME in seconds "
        "since the epoch or ISO 8601 with a zone, such as 2021-03-14T01:00:00Z; a lock "
        "of 1 means locked; # starts a comment), or a JSON array of objects with "
        "\"id\", \"time\", \"user_lock\" and \"app_lock\".");
    o->policy_opt = plan->add_option("--policy", o->policy_file,
                                     "Policy document (JSON) file, or - for standard input")
                        ->type_name("FILE|-");
    // A new option that shapes the policy must join this list, or resolve_and_run would not see it
    // and could take a positional file for the policy document.
    o->rule_opts = {
        plan->add_flag("--periodic", o->periodic, "Turn on the hourly to yearly rules"),
        plan->add_flag("--recent", o->recent, "Turn on the most-recent rule"),
        plan->add_option("--policy-type", o->policy_type,
                         "The policy type bits as a number (--periodic and --recent add theirs)")
            ->type_name("N"),
        plan->add_option("--hourly", o->hourly, "Hours to keep")->type_name("N"),
        plan->add_option("--daily", o->daily, "Days to keep")->type_name("N"),
        plan->add_option("--weekly", o->weekly, "Weeks to keep")->type_name("N"),
        plan->add_option("--monthly", o->monthly, "Months to keep")->type_name("N"),
        plan->add_option("--yearly", o->yearly, "Years to keep")->type_name("N"),
        plan->add_option("--recently", o->recently, "Most recent targets to keep")
            ->type_name("N"),
    };
    plan->add_option("--timezone", o->timezone,
                     "POSIX TZ string of the local time the rules use (default: this "
                     "process's)")
        ->type_name("TZ");
    plan->add_option("--extra-drop", o->extra_drop,
                     "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N");
    o->targets_opt = plan->add_option("--targets", o->targets,
                                      "Targets file, or - for standard input (default)")
                         ->type_name("FILE|-");
    // The check lets run_plan treat whatever is not json as text.
    plan->add_option("--format", o->format, "Output format: text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    plan->add_option("--only", o->only,
                     "List only the targets kept or only those pruned (the summary counts all)")
        ->check(CLI::IsMember({"keep", "prune"}));
    plan->add_option("--svg", o->svg, "Also draw the plan as an SVG timeline into FILE")
        ->type_name("FILE");
    // Neither file is required: what stays open falls back to the options or, for the targets, to
    // standard input.
    plan->add_option("files", o->files,
                     "The policy document and then the targets, each a file or -, in place "
                     "of --policy and --targets; with the rule options, only the targets")
        ->expected(0, 2)
        ->type_name("[POLICY|-] [TARGETS|-]");
    // The callback captures the shared pointer by value, which keeps the options alive until the
    // command runs.
    table.push_back({plan, [o] { return resolve_and_run(*o); }});
}

}  // namespace dravtool
