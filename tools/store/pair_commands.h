// `dravretention rename` and `remove`: their options and entries in the command table.
#pragma once

#include "cli/command_table.h"

namespace dravtool {

void add_rename_command(CLI::App &app, CommandTable &table);
void add_remove_command(CLI::App &app, CommandTable &table);

}  // namespace dravtool
