// `dravretention run PREFIX NAME`: its options.
#include <cstdint>
#include <memory>
#include <string>

#include "cli/choice_options.h"
#include "cli/command_table.h"
#include "cli/number_options.h"
#include "plan/prune_guard.h"
#include "store/store_commands.h"
#include "support/progress.h"
#include "support/tool_support.h"

namespace dravtool {

// Registers the run subcommand and turns its parsed options into a RunRequest for run_policy.
// Checks on a single value are attached to the option and happen during the parse; the two checks
// on combinations wait for the action, when all the options are known. The action holds the shared
// options, which CLI11 fills after this function has returned.
void add_run_command(CLI::App &app, CommandTable &table) {
    struct Options {
        // targets has a default while file starts empty, so an empty file is taken as no argument
        // given.
        std::string prefix, name, targets = "-", file, format = "text";
        int32_t extra_drop = 0;
        bool null_ended = false;
        bool allow_prune_all = false;
    };
    auto o = std::make_shared<Options>();
    auto *run = app.add_subcommand(
        "run",
        "Apply the stored policy and timezone of PREFIX NAME to targets; print the ids "
        "not retained, one per line, oldest first.");
    add_pair_options(run, o->prefix, o->name);
    add_quiet_option(run);
    run->add_option("targets", o->file, "Targets file, or - for standard input (default)")
        ->type_name("[TARGETS|-]");
    auto *targets_opt =
        run->add_option("--targets", o->targets, "The targets, as the argument above")
            ->type_name("FILE|-");
    // The limit of INT32_MAX keeps the number within extra_drop, an int32_t.
    run->add_option("--extra-drop", o->extra_drop,
                    "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N")
        ->transform(decimal_up_to(INT32_MAX));
    run->add_option("--format", o->format, "text (default) or json")
        ->transform(one_of({"text", "json"}));
    run->add_flag(kAllowPruneAll, o->allow_prune_all,
                  "Print the ids also when every unlocked target or the newest is not retained");
    run->add_flag("-0,--null", o->null_ended,
                  "End each id with a NUL instead of a newline (for xargs -0)");
    run->footer(
        "Targets are given as for plan; an id holding a control character (a byte below 0x20, "
        "or 0x7f) is refused.");
    table.push_back({run, [o, targets_opt] {
                         // The NUL ends ids that are printed one by one, which JSON output does
                         // not do.
                         if (o->null_ended && o->format == "json")
                             throw ToolError(kExitUsage,
                                             "run: -0 and --format json exclude each other");
                         // The value of targets cannot show whether --targets was given, since "-"
                         // is also its default; count() can. So "-" as the argument together with
                         // --targets - is refused too, although both name standard input.
                         if (!o->file.empty() && targets_opt->count() > 0)
                             throw ToolError(kExitUsage,
                                             "run: give the targets once: as the file argument "
                                             "\"" +
                                                 o->file + "\" or with --targets");
                         RunRequest request;
                         // After the check above at most one of the two names the targets:
                         // list.txt as the argument gives list.txt, --targets a.txt gives a.txt,
                         // and neither gives "-".
                         request.targets = o->file.empty() ? o->targets : o->file;
                         request.extra_drop = o->extra_drop;
                         request.json = o->format == "json";
                         request.null_ended = o->null_ended;
                         request.allow_prune_all = o->allow_prune_all;
                         return run_policy(o->prefix, o->name, request);
                     }});
}

}  // namespace dravtool
