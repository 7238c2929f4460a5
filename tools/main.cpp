// dravretention: decide which snapshots a retention policy keeps, and manage the stored
// policies. Argument parsing and dispatch; the commands live in their own files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "plan.h"
#include "plan_output.h"
#include "store_commands.h"
#include "svg_timeline.h"
#include "targets_input.h"
#include "tool_support.h"

using namespace dravtool;

namespace {

struct PlanOptions {
    std::string policy_file;
    bool periodic = false;
    bool recent = false;
    std::optional<int32_t> policy_type;
    uint32_t hourly = 0, daily = 0, weekly = 0, monthly = 0, yearly = 0, recently = 0;
    std::string timezone;
    int32_t extra_drop = 0;
    std::string targets = "-";
    std::string format = "text";
    std::string svg;
    std::string only;
    bool null_ended = false;
    std::vector<std::string> files;  // positional: [POLICY|-] [TARGETS|-], or [TARGETS|-]
};

int run_plan(const PlanOptions &o, bool from_document) {
    if (from_document && o.policy_file == "-" && o.targets == "-")
        throw ToolError(kExitUsage,
                        "plan: the policy and the targets cannot both come from standard input");
    if (!from_document && !o.periodic && !o.recent && !o.policy_type)
        throw ToolError(kExitUsage,
                        "plan: no policy: give --policy FILE, or --periodic, "
                        "--recent or --policy-type N with the counts");
    if (o.timezone.size() >= RETENTION_TZ_BUF_SIZE)
        throw ToolError(kExitUsage, "plan: a timezone has at most " +
                                        std::to_string(RETENTION_TZ_BUF_SIZE - 1) + " bytes");
    if (const std::string refusal = zone_refusal(o.timezone); !refusal.empty())
        throw ToolError(kExitUsage, "plan: " + refusal);
    if (o.null_ended && (o.only.empty() || o.format == "json"))
        throw ToolError(kExitUsage,
                        "plan: -0 prints the ids of one verdict: give --only prune (or keep), "
                        "and no --format json");
    PlanRequest request;
    if (from_document) {
        request.policy =
            read_policy_document(read_input(o.policy_file), input_name(o.policy_file)).policy;
    } else {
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
    request.targets = parse_targets(read_input(o.targets), input_name(o.targets));
    const Plan plan = make_plan(std::move(request));
    if (!o.svg.empty()) write_svg_file(o.svg, plan);
    const PlanFilter filter = o.only == "keep"    ? PlanFilter::kept
                              : o.only == "prune" ? PlanFilter::pruned
                                                  : PlanFilter::all;
    if (o.null_ended)
        write_plan_ids(std::cout, plan, filter);
    else if (o.format == "json")
        write_plan_json(std::cout, plan, filter);
    else
        write_plan_text(std::cout, plan, filter);
    return kExitOk;
}

std::string failure_text(const CLI::App *, const CLI::Error &e) {
    return std::string("dravretention: ") + e.what() +
           "\nRun 'dravretention --help' (or COMMAND --help) for more information.\n";
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "Decide which snapshot targets a retention policy keeps, and manage the "
        "stored policies.",
        "dravretention"};
    app.set_version_flag("--version", "dravretention " DRAV_VERSION);
    app.require_subcommand(1);
    app.failure_message(failure_text);
    app.footer("Exit status: 0 success, 1 failure, 2 usage error, 3 pair not configured.");

    // plan
    PlanOptions po;
    auto *plan = app.add_subcommand(
        "plan", "Show which targets a policy keeps and why; reads and writes no store.");
    plan->footer(
        "Targets: one per line \"ID TIME [USER_LOCK [APP_LOCK]]\" (TIME in seconds "
        "since the epoch or ISO 8601 with a zone, such as 2021-03-14T01:00:00Z; a lock "
        "of 1 means locked; # starts a comment), or a JSON array of objects with "
        "\"id\", \"time\", \"user_lock\" and \"app_lock\".");
    auto *policy_opt = plan->add_option("--policy", po.policy_file,
                                        "Policy document (JSON) file, or - for standard input")
                           ->type_name("FILE|-");
    std::vector<CLI::Option *> rule_opts = {
        plan->add_flag("--periodic", po.periodic, "Turn on the hourly to yearly rules"),
        plan->add_flag("--recent", po.recent, "Turn on the most-recent rule"),
        plan->add_option("--policy-type", po.policy_type,
                         "The policy type bits as a number (--periodic and --recent add theirs)")
            ->type_name("N"),
        plan->add_option("--hourly", po.hourly, "Hours to keep")->type_name("N"),
        plan->add_option("--daily", po.daily, "Days to keep")->type_name("N"),
        plan->add_option("--weekly", po.weekly, "Weeks to keep")->type_name("N"),
        plan->add_option("--monthly", po.monthly, "Months to keep")->type_name("N"),
        plan->add_option("--yearly", po.yearly, "Years to keep")->type_name("N"),
        plan->add_option("--recently", po.recently, "Most recent targets to keep")->type_name("N"),
    };
    plan->add_option("--timezone", po.timezone,
                     "POSIX TZ string of the local time the rules use (default: this "
                     "process's)")
        ->type_name("TZ");
    plan->add_option("--extra-drop", po.extra_drop,
                     "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N");
    auto *targets_opt =
        plan->add_option("--targets", po.targets, "Targets file, or - for standard input (default)")
            ->type_name("FILE|-");
    plan->add_option("--format", po.format, "Output format: text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    plan->add_option("--only", po.only,
                     "List only the targets kept or only those pruned (the summary counts all)")
        ->check(CLI::IsMember({"keep", "prune"}));
    plan->add_flag("-0,--null", po.null_ended,
                   "With --only: print only the ids, each ended by a NUL (for xargs -0)");
    plan->add_option("--svg", po.svg, "Also draw the plan as an SVG timeline into FILE")
        ->type_name("FILE");
    plan->add_option("files", po.files,
                     "The policy document and then the targets, each a file or -, in place "
                     "of --policy and --targets; with the rule options, only the targets")
        ->expected(0, 2)
        ->type_name("[POLICY|-] [TARGETS|-]");

    // policy get / set
    auto *policy = app.add_subcommand("policy", "Read or store the policy of a pair.");
    policy->require_subcommand(1);
    std::string prefix, name, new_name, zone, input = "-";
    auto *policy_get_cmd =
        policy->add_subcommand("get", "Print the policy document of PREFIX NAME.");
    policy_get_cmd->add_option("prefix", prefix, "Prefix of the pair")->required();
    policy_get_cmd->add_option("name", name, "Name of the pair")->required();
    auto *policy_set_cmd =
        policy->add_subcommand("set", "Store a policy document; the pair is the one it names.");
    policy_set_cmd->add_option("file", input, "Policy document file, or - (default)")
        ->type_name("FILE|-");

    // timezone get / set
    auto *timezone = app.add_subcommand("timezone", "Read or store the timezone of a pair.");
    timezone->require_subcommand(1);
    std::string tz_format = "text";
    auto *tz_get_cmd = timezone->add_subcommand("get", "Print the POSIX TZ string of PREFIX NAME.");
    tz_get_cmd->add_option("prefix", prefix, "Prefix of the pair")->required();
    tz_get_cmd->add_option("name", name, "Name of the pair")->required();
    tz_get_cmd->add_option("--format", tz_format, "text (default) or json (timezone document)")
        ->check(CLI::IsMember({"text", "json"}));
    auto *tz_set_cmd = timezone->add_subcommand("set", "Store the POSIX TZ string of PREFIX NAME.");
    tz_set_cmd->add_option("prefix", prefix, "Prefix of the pair")->required();
    tz_set_cmd->add_option("name", name, "Name of the pair")->required();
    tz_set_cmd->add_option("tz", zone, "POSIX TZ string, such as CET-1CEST,M3.5.0,M10.5.0/3")
        ->required();

    // rename, remove
    auto *rename_cmd = app.add_subcommand("rename", "Give the pair PREFIX OLD the name NEW.");
    rename_cmd->add_option("prefix", prefix, "Prefix of the pair")->required();
    rename_cmd->add_option("old", name, "Current name")->required();
    rename_cmd->add_option("new", new_name, "New name")->required();
    auto *remove_cmd = app.add_subcommand("remove", "Remove the policy and timezone of a pair.");
    remove_cmd->add_option("prefix", prefix, "Prefix of the pair")->required();
    remove_cmd->add_option("name", name, "Name of the pair")->required();

    // run
    std::string run_targets = "-", run_format = "text";
    int32_t run_extra_drop = 0;
    bool run_null_ended = false;
    auto *run_cmd = app.add_subcommand(
        "run",
        "Apply the stored policy and timezone of PREFIX NAME to targets; print the ids "
        "not retained, one per line, oldest first.");
    run_cmd->add_option("prefix", prefix, "Prefix of the pair")->required();
    run_cmd->add_option("name", name, "Name of the pair")->required();
    run_cmd->add_option("--targets", run_targets, "Targets file, or - for standard input (default)")
        ->type_name("FILE|-");
    run_cmd
        ->add_option("--extra-drop", run_extra_drop,
                     "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N");
    run_cmd->add_option("--format", run_format, "text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    run_cmd->add_flag("-0,--null", run_null_ended,
                      "End each id with a NUL instead of a newline (for xargs -0)");
    run_cmd->footer(
        "Targets are given as for plan; an id holding a control character (a byte below 0x20, "
        "or 0x7f) is refused.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        return app.exit(e) == 0 ? kExitOk : kExitFailure;
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    }

    try {
        int status = kExitUsage;
        if (plan->parsed()) {
            bool rule_options = false;
            for (auto *opt : rule_opts) rule_options = rule_options || opt->count() > 0;
            bool from_document = policy_opt->count() > 0;
            bool targets_given = targets_opt->count() > 0;
            // File arguments fill what the options left open: the policy document first,
            // unless the rule options make the policy, then the targets.
            for (const std::string &file : po.files) {
                if (!from_document && !rule_options) {
                    po.policy_file = file;
                    from_document = true;
                } else if (!targets_given) {
                    po.targets = file;
                    targets_given = true;
                } else {
                    throw ToolError(kExitUsage, "plan: the file argument \"" + file +
                                                    "\" has nothing left to name: the policy "
                                                    "and the targets are given already");
                }
            }
            if (from_document && rule_options)
                throw ToolError(kExitUsage,
                                "plan: give either a policy document or the rule options "
                                "(--periodic, --recent, --policy-type, --hourly ...), "
                                "not both");
            status = run_plan(po, from_document);
        } else if (policy_get_cmd->parsed())
            status = policy_get(prefix, name);
        else if (policy_set_cmd->parsed())
            status = policy_set(input);
        else if (tz_get_cmd->parsed())
            status = timezone_get(prefix, name, tz_format == "json");
        else if (tz_set_cmd->parsed())
            status = timezone_set(prefix, name, zone);
        else if (rename_cmd->parsed())
            status = rename_policy(prefix, name, new_name);
        else if (remove_cmd->parsed())
            status = remove_policy(prefix, name);
        else if (run_cmd->parsed())
        {
            if (run_null_ended && run_format == "json")
                throw ToolError(kExitUsage, "run: -0 and --format json exclude each other");
            status = run_policy(prefix, name, run_targets, run_extra_drop, run_format == "json",
                                run_null_ended);
        }
        std::cout.flush();
        if (!std::cout) throw ToolError(kExitFailure, "cannot write standard output");
        return status;
    } catch (const ToolError &e) {
        std::cout.flush();
        std::cerr << "dravretention: " << e.what() << '\n';
        return e.status();
    } catch (const std::bad_alloc &) {
        std::cerr << "dravretention: out of memory\n";
        return kExitFailure;
    } catch (const std::exception &e) {
        std::cerr << "dravretention: " << e.what() << '\n';
        return kExitFailure;
    }
}
