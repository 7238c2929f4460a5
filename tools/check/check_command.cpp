// `dravretention check [TARGETS|-] --warn DURATION --crit DURATION`: the age of the newest of the
// listed targets against the two ages, with the statuses and exit codes of a monitoring plugin
// (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN) and one line of its form, or --format json. Every
// failure of its own is UNKNOWN, on standard output, where a monitoring system reads it.
#include "check/check_command.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "check/check.h"
#include "cli/choice_options.h"
#include "cli/number_options.h"
#include "input/targets_input.h"
#include "support/duration.h"
#include "support/progress.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// CLI11 writes the parsed values into this struct and run_check reads them later. The option
// pointers are kept because only their count() tells a threshold that was left out from one given
// as 0s: both leave the number at 0.
struct CheckOptions {
    // file stays empty until the argument is given, which is how run_check knows to fall back to
    // targets, where "-" means standard input.
    std::string file, targets = "-", now, format = "text";
    uint64_t warn = 0, crit = 0;
    bool check_only = false;  // the options checked, and nothing more
    CLI::Option *targets_option = nullptr, *warn_option = nullptr, *crit_option = nullptr;
};

// The request the options make; throws ToolError for those that make none.
CheckRequest check_request(const CheckOptions &o) {
    CheckRequest request;
    // The count decides, not the value. A given 0 becomes a real threshold that an age of 1 second
    // passes, while an option left out stays nullopt and is not compared.
    if (o.warn_option->count() > 0) request.warn = o.warn;
    if (o.crit_option->count() > 0) request.crit = o.crit;
    if (!request.warn && !request.crit)
        throw ToolError(kExitUsage,
                        "check: give the ages to alert at: --warn DURATION and --crit DURATION "
                        "(such as --warn 1d --crit 2d)");
    // Equal ages are accepted. With both at 86400, an age of 86401 is past both and is reported as
    // CRITICAL, so WARNING does not occur.
    if (request.warn && request.crit && *request.warn > *request.crit)
        throw ToolError(kExitUsage, "check: --warn " + format_exact_duration(*request.warn) +
                                        " is more than --crit " +
                                        format_exact_duration(*request.crit) +
                                        ": the warning comes first, at the smaller age");
    // An argument of "-" is not empty either, so naming standard input and --targets together is
    // refused as well.
    if (!o.file.empty() && o.targets_option->count() > 0)
        throw ToolError(kExitUsage, "check: give the targets once: as the file argument \"" +
                                        o.file + "\" or with --targets");
    // The clock is read once, here, and the result travels in the request, so the verdict and the
    // printed answer count to the same second.
    if (o.now.empty()) {
        request.now = static_cast<uint64_t>(std::time(nullptr));
    } else {
        std::string error;
        const auto now = parse_time(o.now, &error);
        if (!now) throw ToolError(kExitUsage, "--now: " + error + ", got \"" + o.now + "\"");
        request.now = *now;
    }
    return request;
}

// Both the normal and the UNKNOWN answers leave through here. The enum's numbers are the plugins'
// exit statuses, so the cast is the whole mapping: critical returns 2.
int print(const CheckResult &result, bool json) {
    if (json)
        write_check_json(std::cout, result);
    else
        write_check_line(std::cout, result);
    std::cout.flush();
    return static_cast<int>(result.status);
}

// Failures do not leave this function as exceptions derived from std::exception: they turn into a
// printed UNKNOWN and its status, so the exit status carried by a usage error of check_request is
// not the one returned.
int run_check(const CheckOptions &o) {
    const bool json = o.format == "json";
    // Declared outside the try so that the handler can see how far the run came: still empty means
    // the options were refused, filled means that something after them failed and the thresholds
    // can be reported with it.
    std::optional<CheckRequest> request;  // once the options make one
    try {
        request = check_request(o);
        // Placed after check_request, so that bad options still print UNKNOWN, and before
        // read_input, so that standard input is left untouched.
        if (o.check_only) return kExitOk;
        // check_request has already refused a file argument together with --targets, so preferring
        // file here cannot drop a source the user named.
        const std::string input = o.file.empty() ? o.targets : o.file;
        const std::vector<RETENTION_TARGET> targets =
            parse_targets(read_input(input, "targets"), input_name(input));
        return print(check_targets(targets, *request), json);
    } catch (const std::exception &e) {
        return print(unknown_result(e.what(), request ? &*request : nullptr), json);
    }
}

}  // namespace

// check_command.h writes the number out instead of including check.h; this stops the build if the
// two ever differ.
static_assert(kCheckUnknown == static_cast<int>(CheckStatus::unknown), "UNKNOWN exits with 3");

namespace {

// Whether a command line that the parser refused asks for JSON: the last --format given, read
// as the option reads it (without regard to letter case), up to a "--".
bool json_asked(int argc, const char *const *argv) {
    std::string format;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // What follows "--" is positional, so a "--format" there would be a file name.
        if (arg == "--") break;
        // A trailing --format without a value matches neither branch and leaves the earlier choice
        // standing. The ++i consumes the value, so it is not examined as an option itself.
        if (arg == "--format" && i + 1 < argc)
            format = argv[++i];
        else if (arg.rfind("--format=", 0) == 0)
            format = arg.substr(std::strlen("--format="));
    }
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(format.begin(), format.end(), format.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return format == "json";
}

}  // namespace

// No request is passed on, since the options never made one; the answer therefore carries the
// message without thresholds.
int check_usage_error(const std::string &message, int argc, const char *const *argv) {
    return print(unknown_result(message), json_asked(argc, argv));
}

// CLI11 keeps references into *o, and the table entry's lambda holds the shared_ptr that keeps it
// alive after this function returns. The table must therefore outlive the parsing.
void add_check_command(CLI::App &app, CommandTable &table) {
    auto o = std::make_shared<CheckOptions>();
    auto *check = app.add_subcommand(
        "check",
        "Alert when snapshots stop: the age of the newest target against --warn and --crit, "
        "as a monitoring plugin (exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN).");
    check->footer(
        "Prints one line in the form of a monitoring plugin: the status, a short text and, "
        "after \"|\", the performance data (age in seconds with its thresholds, the number of "
        "targets). No targets is CRITICAL; a newest target after --now, an unreadable listing or "
        "a bad option is UNKNOWN. An age equal to a threshold does not pass it. Targets are "
        "given as for plan.");
    // The leading "[" makes ToolFormatter show this text as it stands in the usage line.
    check->add_option("targets", o->file, "Targets file, or - for standard input (default)")
        ->type_name("[TARGETS|-]");
    o->targets_option =
        check->add_option("--targets", o->targets, "The targets, as the argument above")
            ->type_name("FILE|-");
    // The transform runs before CLI11 converts the text to a number, so "1d" arrives in warn as
    // 86400. Whether warn fits crit is left to check_request, because the two options may come in
    // either order.
    o->warn_option = check
                         ->add_option("-w,--warn", o->warn,
                                      std::string("WARNING when the newest target is older than "
                                                  "this, such as 1d (") +
                                          kDurationUnits + ")")
                         ->type_name("DURATION")
                         ->transform(duration_seconds());
    o->crit_option = check
                         ->add_option("-c,--crit", o->crit,
                                      "CRITICAL when the newest target is older than this, such "
                                      "as 2d")
                         ->type_name("DURATION")
                         ->transform(duration_seconds());
    // Kept as text and parsed in check_request, so a bad time is reported by run_check and not by
    // the parser.
    check
        ->add_option("--now", o->now,
                     "The time the age is counted to: seconds since the epoch or ISO 8601 with a "
                     "zone (default: the present)")
        ->type_name("TIME");
    // one_of rewrites "JSON" to "json", which is why run_check can compare the format exactly.
    check->add_option("--format", o->format, "Output format: text (default) or json")
        ->transform(one_of({"text", "json"}));
    check->add_flag("--check-only", o->check_only,
                    "Check the options and exit, printing nothing when they are good (0) and "
                    "UNKNOWN when not; reads no targets");
    add_quiet_option(check);
    table.push_back({check, [o] { return run_check(*o); }});
}

}  // namespace dravtool
