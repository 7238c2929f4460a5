// `dravretention plan`: its options. The command itself is plan_command.cpp.
#include "plan/plan_options.h"

#include <memory>

#include "cli/choice_options.h"
#include "cli/number_options.h"
#include "plan/plan_command.h"
#include "plan/prune_guard.h"
#include "support/progress.h"

namespace dravtool {

namespace {

// The options of where the targets come from and what is printed and drawn, with the file
// arguments last; the option --targets.
CLI::Option *add_output_options(CLI::App *plan, PlanOptions &po) {
    // The field already holds "-" by default, so its value cannot show whether the option was
    // given; the caller needs the option itself to ask for its count.
    auto *targets_opt =
        plan->add_option("--targets", po.targets, "Targets file, or - for standard input (default)")
            ->type_name("FILE|-");
    plan->add_option("--format", po.format, "Output format: text (default) or json")
        ->transform(one_of({"text", "json"}));
    // Left empty when not given, which print_plan takes as all targets.
    plan->add_option("--only", po.only,
                     "List only the targets kept or only those pruned (the summary counts all)")
        ->transform(one_of({"keep", "prune"}));
    // Its need for --only, and its clash with json, are checked later in check_plan_options.
    plan->add_flag("-0,--null", po.null_ended,
                   "With --only: print only the ids, each ended by a NUL (for xargs -0)");
    // print_plan consults this before it writes the SVG, so a refused plan draws no picture. A
    // comparison does not look at it.
    plan->add_flag(kAllowPruneAll, po.allow_prune_all,
                   "Print the plan also when it prunes every unlocked target or the newest");
    plan->add_option("--svg", po.svg, "Also draw the plan as an SVG timeline into FILE")
        ->type_name("FILE");
    // take_policy_source gives these their roles after parsing: "plan P T" reads P as the policy
    // and T as the targets, while "plan --stored A/B T" has its policy already and takes T as the
    // targets.
    plan->add_option("files", po.files,
                     "The policy document and then the targets, each a file or -, in place "
                     "of --policy and --targets; with the rule options, only the targets")
        ->expected(0, 2)
        ->type_name("[POLICY|-] [TARGETS|-]");
    return targets_opt;
}

}  // namespace

// The options are bound to the fields of a shared PlanOptions, and parsing fills them only after
// this function has returned. The callback in the table holds the shared pointer, so the table
// entry must live through the parse.
void add_plan_command(CLI::App &app, CommandTable &table) {
    auto po = std::make_shared<PlanOptions>();
    auto *plan = app.add_subcommand("plan",
                                    "Show which targets a policy keeps and why; writes no store, "
                                    "and reads it only with --stored.");
    plan->footer(
        "Targets: one per line \"ID TIME [USER_LOCK [APP_LOCK]]\" (TIME in whole seconds "
        "since the epoch or ISO 8601 with a zone, such as 2021-03-14T01:00:00Z; a lock "
        "is 0 or 1, 1 meaning locked; # starts a comment), or a JSON array of objects with "
        "\"id\", \"time\", \"user_lock\" and \"app_lock\". Each id is listed once.");
    auto *policy_opt = plan->add_option("--policy", po->policy_file,
                                        "Policy document (JSON) file, or - for standard input")
                           ->type_name("FILE|-");
    plan->add_option("--stored", po->stored,
                     "Use the stored policy and timezone of the pair, as run does (reads the "
                     "store)")
        ->type_name("PREFIX/NAME");
    // A bare --compare leaves the path empty, just as no --compare does; only the option's count
    // tells them apart. When bare, the rule options make the second policy, and the first must
    // come from a document or the store.
    auto *compare_opt =
        plan->add_option("--compare", po->compare,
                         "Apply also this policy document, or with no file the policy of the "
                         "rule options, to the targets and list the targets whose fate differs")
            ->type_name("[FILE|-]")
            ->expected(0, 1);
    // Covers the compared document as well as the first.
    plan->add_flag("--lenient", po->lenient,
                   "Read policy documents as the library does, without the strict checks");
    add_rule_options(plan, po->rules);
    add_quiet_option(plan);
    // Wins over the zone stored for a --stored pair, which is used only while this one is empty.
    plan->add_option("--timezone", po->timezone,
                     "POSIX TZ string of the local time the rules use (default: this "
                     "process's)")
        ->type_name("TZ");
    // The limit is the largest value the int32_t field holds. In a comparison the same number
    // applies to both sides.
    plan->add_option("--extra-drop", po->extra_drop,
                     "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N")
        ->transform(decimal_up_to(INT32_MAX));
    add_keep_within_option(plan, po->keep_within);
    // The option is kept for its count, because 0 in the field already means no within rule and
    // cannot also mean not given.
    auto *compare_within_opt =
        plan->add_option("--compare-keep-within", po->compare_keep_within,
                         "Compare with this --keep-within (default: the same); alone, it compares "
                         "the policy with itself")
            ->type_name("DURATION")
            ->transform(duration_seconds());
    auto *targets_opt = add_output_options(plan, *po);
    // The counts are read inside the callback because they exist only once the command line is
    // parsed.
    table.push_back({plan, [po, policy_opt, targets_opt, compare_opt, compare_within_opt] {
                         po->policy_given = policy_opt->count() > 0;
                         po->targets_given = targets_opt->count() > 0;
                         po->compare_given = compare_opt->count() > 0;
                         po->compare_within_given = compare_within_opt->count() > 0;
                         // Must follow the parse too, when keep_within has its final value: with
                         // --keep-within 2d and --compare F both sides get 172800 seconds.
                         if (!po->compare_within_given) po->compare_keep_within = po->keep_within;
                         // Moves the options out, so the callback serves for one run.
                         return run_plan(std::move(*po));
                     }});
}

}  // namespace dravtool
