// `dravretention run PREFIX NAME`: its options.
#include <cstdint>
#include <memory>
#include <string>

#include "command_table.h"
#include "number_options.h"
#include "store_commands.h"
#include "tool_support.h"

namespace dravtool {

// Declares the run command and registers the callback that applies the stored policy of one pair
// to the targets. Parsing fills a shared Options object; the callback checks the one combination
// that is not allowed and passes the values to run_policy, whose result becomes the result of the
// command.
void add_run_command(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, name, targets = "-", format = "text";
        int32_t extra_drop = 0;
        bool null_ended = false;
    };
    // Held by the callback as well, since CLI11 writes into these fields only after this function
    // has returned.
    auto o = std::make_shared<Options>();
    auto *run = app.add_subcommand(
        "run",
        "Apply the stored policy and timezone of PREFIX NAME to targets; print the ids "
        "not retained, one per line, oldest first.");
    add_pair_options(run, o->prefix, o->name);
    run->add_option("--targets", o->targets, "Targets file, or - for standard input (default)")
        ->type_name("FILE|-");
    run->add_option("--extra-drop", o->extra_drop,
                    "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N")
        ->transform(decimal_up_to(INT32_MAX));
    run->add_option("--format", o->format, "text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    run->add_flag("-0,--null", o->null_ended,
                  "End each id with a NUL instead of a newline (for xargs -0)");
    run->footer(
        "Targets are given as for plan; an id holding a control character (a byte below 0x20, "
        "or 0x7f) is refused.");
    // The clash is tested here because both options are known only once parsing is over, and
    // before run_policy is called.
    table.push_back({run, [o] {
                         if (o->null_ended && o->format == "json")
                             throw ToolError(kExitUsage,
                                             "run: -0 and --format json exclude each other");
                         // Only json needs to be told apart, as the format check admits nothing
                         // else but text.
                         return run_policy(o->prefix, o->name, o->targets, o->extra_drop,
                                           o->format == "json", o->null_ended);
                     }});
}

}  // namespace dravtool
