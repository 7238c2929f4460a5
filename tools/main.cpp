// dravretention: decide which snapshots a retention policy keeps, and manage the stored
// policies. Argument parsing and dispatch; the commands live in their own files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "command_line.h"
#include "number_options.h"
#include "plan_command.h"
#include "store_commands.h"
#include "tool_support.h"

using namespace dravtool;

namespace {

// Declares the whole command line, checks and parses the arguments, then calls the function of the
// one command that was given. Options write straight into variables of main, several of which are
// shared between commands, and the parsed() chain passes them on. The order is fixed: every option
// is declared before command_problem looks at the app, and that check passes before CLI11 parses.
// Each way out becomes an exit status, and a ToolError brings its own.
std::string failure_text(const CLI::App *, const CLI::Error &e) {
    return std::string("dravretention: ") + e.what() +
           "\nRun 'dravretention --help' (or COMMAND --help) for more information.\n";
}

}  // namespace

// Runs in three stages with separate error handling: the check before parsing and the parse itself
// end in a usage error, while the command stage maps exceptions to a status. A command's return
// value becomes the exit status only after standard output has been flushed and found good.
int main(int argc, char **argv) {
    CLI::App app{
        "Decide which snapshot targets a retention policy keeps, and manage the "
        "stored policies.",
        "dravretention"};
    // Before any subcommand is added: each takes its parent's formatter.
    app.formatter(std::make_shared<ToolFormatter>());
    app.set_version_flag("--version", "dravretention " DRAV_VERSION);
    // Exactly one command must be given, so at most one branch of the parsed() chain below can
    // apply.
    app.require_subcommand(1);
    // Used by app.exit for parse errors. The command_problem branch below prints the same closing
    // hint by hand, so a change of wording belongs in both places.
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
    // The option is kept because its count() later tells whether it was typed, which the stored
    // value alone need not show.
    auto *policy_opt = plan->add_option("--policy", po.policy_file,
                                        "Policy document (JSON) file, or - for standard input")
                           ->type_name("FILE|-");
    plan->add_option("--stored", po.stored,
                     "Use the stored policy and timezone of the pair, as run does (reads the "
                     "store)")
        ->type_name("PREFIX/NAME");
    plan->add_option("--compare", po.compare,
                     "Apply also this policy document to the targets and list the targets whose "
                     "fate differs")
        ->type_name("FILE|-");
    plan->add_flag("--lenient", po.lenient,
                   "Read policy documents as the library does, without the strict checks");
    // One transform serves all the counts, with 4294967295 as its bound. The policy type has the
    // smaller bound 2147483647.
    const auto count = decimal_up_to(UINT32_MAX);
    // The pointers belong to the app; this list only borrows them to find out later whether any
    // rule was typed. A new rule option has to be in the list, or a command line with that option
    // alone leaves rules_given unchanged.
    std::vector<CLI::Option *> rule_opts = {
        plan->add_flag("--periodic", po.periodic, "Turn on the hourly to yearly rules"),
        plan->add_flag("--recent", po.recent, "Turn on the most-recent rule"),
        plan->add_option("--policy-type", po.policy_type,
                         "The policy type bits as a number (--periodic and --recent add theirs)")
            ->type_name("N")
            ->transform(decimal_up_to(INT32_MAX)),
        plan->add_option("--hourly", po.hourly, "Hours to keep")->type_name("N")->transform(count),
        plan->add_option("--daily", po.daily, "Days to keep")->type_name("N")->transform(count),
        plan->add_option("--weekly", po.weekly, "Weeks to keep")->type_name("N")->transform(count),
        plan->add_option("--monthly", po.monthly, "Months to keep")
            ->type_name("N")
            ->transform(count),
        plan->add_option("--yearly", po.yearly, "Years to keep")->type_name("N")->transform(count),
        plan->add_option("--recently", po.recently, "Most recent targets to keep")
            ->type_name("N")
            ->transform(count),
    };
    // Not part of rule_opts: a zone given without any rule option does not count as giving rules.
    plan->add_option("--timezone", po.timezone,
                     "POSIX TZ string of the local time the rules use (default: this "
                     "process's)")
        ->type_name("TZ");
    plan->add_option("--extra-drop", po.extra_drop,
                     "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N")
        ->transform(decimal_up_to(INT32_MAX));
    // Kept for its count(), so that an explicit "--targets -" can be told from the same default
    // left unsaid.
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
    // Accepts none, one or two words and only collects them in order. Which is the policy and
    // which the targets is not settled here: run_plan gets the list together with rules_given,
    // policy_given and targets_given.
    plan->add_option("files", po.files,
                     "The policy document and then the targets, each a file or -, in place "
                     "of --policy and --targets; with the rule options, only the targets")
        ->expected(0, 2)
        ->type_name("[POLICY|-] [TARGETS|-]");

    // policy get / set
    auto *policy = app.add_subcommand("policy", "Read or store the policy of a pair.");
    // A bare "policy" is refused by the parser, since either get or set must follow. The timezone
    // command has the same rule.
    policy->require_subcommand(1);
    // Several commands bind the same variables, which works because a single command is parsed per
    // process. The "-" in input stays when "policy set" is given no file, so the document then
    // comes from standard input.
    std::string prefix, name, new_name, zone, input = "-";
    auto *policy_get_cmd =
        policy->add_subcommand("get", "Print the policy document of PREFIX NAME.");
    policy_get_cmd->add_option("prefix", prefix, "Prefix of the pair")->required();
    policy_get_cmd->add_option("name", name, "Name of the pair")->required();
    auto *policy_set_cmd =
        policy->add_subcommand("set", "Store a policy document; the pair is the one it names.");
    policy_set_cmd->add_option("file", input, "Policy document file, or - (default)")
        ->type_name("[FILE|-]");
    bool set_lenient = false;
    policy_set_cmd->add_flag("--lenient", set_lenient,
                             "Read the document as the library does, without the strict checks");

    // timezone get / set
    auto *timezone = app.add_subcommand("timezone", "Read or store the timezone of a pair.");
    timezone->require_subcommand(1);
    // The parser admits just "text" and "json" here, so the comparison with "json" at dispatch is
    // enough to tell the two apart.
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
    // The old name goes into the shared name variable, and only the new one needs a variable of
    // its own.
    rename_cmd->add_option("old", name, "Current name")->required();
    rename_cmd->add_option("new", new_name, "New name")->required();
    auto *remove_cmd = app.add_subcommand("remove", "Remove the policy and timezone of a pair.");
    remove_cmd->add_option("prefix", prefix, "Prefix of the pair")->required();
    remove_cmd->add_option("name", name, "Name of the pair")->required();

    // run
    std::string run_targets = "-", run_format = "text";
    // The bound on --extra-drop, 2147483647, is the largest value of this type, so a number at the
    // bound still fits. Without the option the value stays 0 and nothing is given up in addition.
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
        ->type_name("N")
        ->transform(decimal_up_to(INT32_MAX));
    run_cmd->add_option("--format", run_format, "text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    run_cmd->add_flag("-0,--null", run_null_ended,
                      "End each id with a NUL instead of a newline (for xargs -0)");
    run_cmd->footer(
        "Targets are given as for plan; an id holding a control character (a byte below 0x20, "
        "or 0x7f) is refused.");

    // Takes the finished app and the raw arguments. An option declared after this point would be
    // unknown to the check, and a problem found here ends the process before any variable is
    // filled.
    if (auto problem = command_problem(app, argc, argv)) {
        std::cerr << "dravretention: " << *problem
                  << "\nRun 'dravretention --help' (or COMMAND --help) for more information.\n";
        return kExitUsage;
    }
    // Success must be caught first, because CLI11 derives it from ParseError. In the other order
    // --help and --version would end as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        // exit() prints the help or version text and returns 0 for these.
        return app.exit(e) == 0 ? kExitOk : kExitFailure;
    } catch (const CLI::ParseError &e) {
        // Called for its printing only. CLI11's own codes for parse errors are 100 and above,
        // outside the statuses the footer promises, so the result is dropped.
        app.exit(e);
        return kExitUsage;
    }

    try {
        // Remains a usage error unless a branch below replaces it.
        int status = kExitUsage;
        if (plan->parsed()) {
            // One typed rule is enough: "plan --daily 7" gives that option a count of 1 and so
            // sets rules_given. Counting, rather than looking at values, also catches a rule typed
            // with the value 0.
            for (auto *opt : rule_opts) po.rules_given = po.rules_given || opt->count() > 0;
            po.policy_given = policy_opt->count() > 0;
            po.targets_given = targets_opt->count() > 0;
            // The options are moved out, so po must not be read after this call.
            status = run_plan(std::move(po));
        } else if (policy_get_cmd->parsed())
            status = policy_get(prefix, name);
        else if (policy_set_cmd->parsed())
            status = policy_set(input, set_lenient);
        else if (tz_get_cmd->parsed())
            status = timezone_get(prefix, name, tz_format == "json");
        else if (tz_set_cmd->parsed())
            status = timezone_set(prefix, name, zone);
        else if (rename_cmd->parsed())
            status = rename_policy(prefix, name, new_name);
        else if (remove_cmd->parsed())
            status = remove_policy(prefix, name);
        else if (run_cmd->parsed()) {
            // Each option is valid alone, so the parser lets the pair through; it is refused here
            // before run_policy is called.
            if (run_null_ended && run_format == "json")
                throw ToolError(kExitUsage, "run: -0 and --format json exclude each other");
            status = run_policy(prefix, name, run_targets, run_extra_drop, run_format == "json",
                                run_null_ended);
        }
        // Buffered output may fail only when it is really written, for example on a full disk.
        // Flushing before the test lets such a loss turn into a failure instead of the command's
        // own status.
        std::cout.flush();
        if (!std::cout) throw ToolError(kExitFailure, "cannot write standard output");
        return status;
    } catch (const ToolError &e) {
        // Sends what the command has already printed ahead of the error message. The stream is not
        // tested again, since the status already comes from the error.
        std::cout.flush();
        std::cerr << "dravretention: " << e.what() << '\n';
        return e.status();
    } catch (const std::bad_alloc &) {
        // Stands before the std::exception handler, which would otherwise catch it as a base class
        // and print the library's what() text.
        std::cerr << "dravretention: out of memory\n";
        return kExitFailure;
    } catch (const std::exception &e) {
        std::cerr << "dravretention: " << e.what() << '\n';
        return kExitFailure;
    }
}
