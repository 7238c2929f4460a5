// `dravretention timezone get|set`: the options of the stored timezone's commands.
#include <memory>
#include <string>

#include "cli/choice_options.h"
#include "cli/command_table.h"
#include "store/store_commands.h"

namespace dravtool {

// Registers the timezone subcommands and gives the table one callback for each, which passes the
// parsed options to timezone_get or timezone_set.
void add_timezone_commands(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, name, zone, format = "text";
    };
    // Shared by both callbacks, which copy the pointer: the fields that CLI11 writes to must still
    // exist when a callback reads them.
    auto o = std::make_shared<Options>();
    auto *timezone = app.add_subcommand("timezone", "Read or store the timezone of a pair.");
    timezone->require_subcommand(1);
    auto *get = timezone->add_subcommand("get", "Print the POSIX TZ string of PREFIX NAME.");
    add_pair_options(get, o->prefix, o->name);
    get->add_option("--format", o->format, "text (default) or json (timezone document)")
        ->transform(one_of({"text", "json"}));
    table.push_back({get, [o] { return timezone_get(o->prefix, o->name, o->format == "json"); }});
    auto *set = timezone->add_subcommand("set", "Store the POSIX TZ string of PREFIX NAME.");
    // Added before tz, because positionals are filled in order: `timezone set PREFIX NAME TZ`.
    add_pair_options(set, o->prefix, o->name);
    set->add_option("tz", o->zone, "POSIX TZ string, such as CET-1CEST,M3.5.0,M10.5.0/3")
        ->type_name("TZ")
        ->required();
    table.push_back({set, [o] { return timezone_set(o->prefix, o->name, o->zone); }});
}

}  // namespace dravtool
