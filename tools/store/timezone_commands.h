// `dravretention timezone get|set`: their options and entries in the command table.
#pragma once

#include "cli/command_table.h"

namespace dravtool {

void add_timezone_commands(CLI::App &app, CommandTable &table);

}  // namespace dravtool
