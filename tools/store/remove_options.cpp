// `dravretention remove PREFIX NAME`: its options.
#include <memory>
#include <string>

#include "cli/command_table.h"
#include "store/store_commands.h"

namespace dravtool {

// Registers the remove subcommand and its action. The lambda shares ownership of the options,
// because CLI11 writes to them at parse time, after this function has returned.
void add_remove_command(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, name;
    };
    auto o = std::make_shared<Options>();
    auto *remove = app.add_subcommand("remove", "Remove the policy and timezone of a pair.");
    add_pair_options(remove, o->prefix, o->name);
    table.push_back({remove, [o] { return remove_policy(o->prefix, o->name); }});
}

}  // namespace dravtool
