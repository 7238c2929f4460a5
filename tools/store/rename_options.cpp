// `dravretention rename PREFIX OLD NEW`: its options.
#include <memory>
#include <string>

#include "cli/command_table.h"
#include "store/store_commands.h"

namespace dravtool {

// Registers the rename subcommand; the shared options live on in its table entry, which passes
// them to rename_policy after the parse.
void add_rename_command(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, old_name, new_name;
    };
    auto o = std::make_shared<Options>();
    auto *rename = app.add_subcommand("rename", "Give the pair PREFIX OLD the name NEW.");
    // The order of these calls is the order on the command line: a b c gives prefix a, old_name b
    // and new_name c.
    rename->add_option("prefix", o->prefix, "Prefix of the pair")->type_name("PREFIX")->required();
    rename->add_option("old", o->old_name, "Current name")->type_name("OLD")->required();
    rename->add_option("new", o->new_name, "New name")->type_name("NEW")->required();
    table.push_back({rename, [o] { return rename_policy(o->prefix, o->old_name, o->new_name); }});
}

}  // namespace dravtool
