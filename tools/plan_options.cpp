// `dravretention plan`: its options. The command itself is plan_command.cpp.
#include <memory>

#include "command_table.h"
#include "number_options.h"
#include "plan_command.h"
#include "policy_fields.h"

namespace dravtool {

// Declares the options of plan on the CLI11 subcommand and registers the callback that starts it.
// Parsing writes the values into one shared PlanOptions; the callback then adds three flags saying
// whether a rule option, a policy document or the targets were typed, and hands everything to
// run_plan. The flags have to be taken from the option pointers after parsing, since the values
// alone do not tell a typed default from an absent option.
void add_plan_command(CLI::App &app, CommandTable &table) {
    auto po = std::make_shared<PlanOptions>();
    auto *plan = app.add_subcommand("plan",
                                    "Show which targets a policy keeps and why; writes no store, "
                                    "and reads it only with --stored.");
    plan->footer(
        "Targets: one per line \"ID TIME [USER_LOCK [APP_LOCK]]\" (TIME in seconds "
        "since the epoch or ISO 8601 with a zone, such as 2021-03-14T01:00:00Z; a lock "
        "of 1 means locked; # starts a comment), or a JSON array of objects with "
        "\"id\", \"time\", \"user_lock\" and \"app_lock\".");
    // The pointer is kept for the callback, which asks it whether --policy was typed at all.
    auto *policy_opt = plan->add_option("--policy", po->policy_file,
                                        "Policy document (JSON) file, or - for standard input")
                           ->type_name("FILE|-");
    plan->add_option("--stored", po->stored,
                     "Use the stored policy and timezone of the pair, as run does (reads the "
                     "store)")
        ->type_name("PREFIX/NAME");
    plan->add_option("--compare", po->compare,
                     "Apply also this policy document to the targets and list the targets whose "
                     "fate differs")
        ->type_name("FILE|-");
    plan->add_flag("--lenient", po->lenient,
                   "Read policy documents as the library does, without the strict checks");
    // The counts get the full unsigned 32-bit range, up to 4294967295, while the policy type and
    // the extra drop stop at 2147483647, the signed limit.
    const auto count = decimal_up_to(UINT32_MAX);
    // Every option that shapes the policy belongs in this list, because the callback derives
    // rules_given from it alone.
    std::vector<CLI::Option *> rule_opts = {
        plan->add_flag("--periodic", po->periodic, "Turn on the hourly to yearly rules"),
        plan->add_flag("--recent", po->recent, "Turn on the most-recent rule"),
        plan->add_option("--policy-type", po->policy_type,
                         "The policy type bits as a number (--periodic and --recent add theirs)")
            ->type_name("N")
            ->transform(decimal_up_to(INT32_MAX)),
    };
    // The table supplies the name, the help and the member that each count is stored in, so a
    // count added to the table gets its option here and counts as a rule option without further
    // change.
    for (const drav::CountField &f : drav::kCountFields)
        rule_opts.push_back(plan->add_option(f.option, po->counts.*f.member, f.option_help)
                                ->type_name("N")
                                ->transform(count));
    plan->add_option("--timezone", po->timezone,
                     "POSIX TZ string of the local time the rules use (default: this "
                     "process's)")
        ->type_name("TZ");
    plan->add_option("--extra-drop", po->extra_drop,
                     "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N")
        ->transform(decimal_up_to(INT32_MAX));
    auto *targets_opt = plan->add_option("--targets", po->targets,
                                         "Targets file, or - for standard input (default)")
                            ->type_name("FILE|-");
    plan->add_option("--format", po->format, "Output format: text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    plan->add_option("--only", po->only,
                     "List only the targets kept or only those pruned (the summary counts all)")
        ->check(CLI::IsMember({"keep", "prune"}));
    plan->add_flag("-0,--null", po->null_ended,
                   "With --only: print only the ids, each ended by a NUL (for xargs -0)");
    plan->add_option("--svg", po->svg, "Also draw the plan as an SVG timeline into FILE")
        ->type_name("FILE");
    plan->add_option("files", po->files,
                     "The policy document and then the targets, each a file or -, in place "
                     "of --policy and --targets; with the rule options, only the targets")
        ->expected(0, 2)
        ->type_name("[POLICY|-] [TARGETS|-]");
    // The option pointers are copied into the callback but owned by the CLI11 app, which must
    // therefore still exist when the callback runs.
    table.push_back({plan, [po, policy_opt, targets_opt, rule_opts] {
                         // Presence decides, not the value: --daily 0 sets rules_given just as
                         // --daily 7 does.
                         for (auto *opt : rule_opts)
                             po->rules_given = po->rules_given || opt->count() > 0;
                         po->policy_given = policy_opt->count() > 0;
                         po->targets_given = targets_opt->count() > 0;
                         // The options are given away here, so the three flags must be set before
                         // this line and the callback is good for one call.
                         return run_plan(std::move(*po));
                     }});
}

}  // namespace dravtool
