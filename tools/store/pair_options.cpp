// The positional PREFIX and NAME that every command on a stored pair takes.
#include "cli/command_table.h"

namespace dravtool {

void add_pair_options(CLI::App *command, std::string &prefix, std::string &name) {
    command->add_option("prefix", prefix, "Prefix of the pair")->type_name("PREFIX")->required();
    command->add_option("name", name, "Name of the pair")->type_name("NAME")->required();
}

}  // namespace dravtool
