// `dravretention list`: its options and its entry in the command table.
#pragma once

#include "cli/command_table.h"

namespace dravtool {

void add_list_command(CLI::App &app, CommandTable &table);

}  // namespace dravtool
