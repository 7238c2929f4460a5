// `dravretention dirs list` and `dirs prune`: their options and entries in the command table.
#pragma once

#include "cli/command_table.h"

namespace dravtool {

void add_dirs_commands(CLI::App &app, CommandTable &table);

}  // namespace dravtool
