// `dravretention check`, the monitoring plugin: its options and its entry in the command table.
#pragma once

#include <string>

#include "cli/command_table.h"

namespace dravtool {

void add_check_command(CLI::App &app, CommandTable &table);

// A check command line that the parser refused is answered in the plugins' language:
// check_usage_error prints its UNKNOWN line, or its JSON document when the command line (argc,
// argv) asks for --format json (message: the usage error, without "dravretention: "), and
// returns kCheckUnknown, the exit status of UNKNOWN, which also ends check when it cannot write
// its answer.
int check_usage_error(const std::string &message, int argc, const char *const *argv);
inline constexpr int kCheckUnknown = 3;

}  // namespace dravtool
