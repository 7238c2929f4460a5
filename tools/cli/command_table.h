// The command table of the tool: each command adds its subcommand and options to the parser
// (in its subject's folder, beside what the command does) and leaves an entry that main runs
// when the command line chose it.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace dravtool {

struct CommandEntry {
    CLI::App *command;         // parsed(): chosen on the command line
    std::function<int()> run;  // the exit status; throws ToolError
};
using CommandTable = std::vector<CommandEntry>;

// A command's registration: adds it under app and its entries to table.
using AddCommand = void (*)(CLI::App &app, CommandTable &table);

void add_plan_command(CLI::App &app, CommandTable &table);      // plan/plan_options.cpp
void add_simulate_command(CLI::App &app, CommandTable &table);  // simulate/simulate_command.cpp
// store/: policy get|set, timezone get|set, rename and remove, run, list
void add_policy_commands(CLI::App &app, CommandTable &table);
void add_timezone_commands(CLI::App &app, CommandTable &table);
void add_rename_command(CLI::App &app, CommandTable &table);
void add_remove_command(CLI::App &app, CommandTable &table);
void add_run_command(CLI::App &app, CommandTable &table);
void add_list_command(CLI::App &app, CommandTable &table);
// check, the monitoring plugin: check/check_command.cpp. A check command line that the parser
// refused is answered in the plugins' language: check_usage_error prints its UNKNOWN line, or
// its JSON document when the command line (argc, argv) asks for --format json (message: the
// usage error, without "dravretention: "), and returns kCheckUnknown, the exit status of
// UNKNOWN, which also ends check when it cannot write its answer.
void add_check_command(CLI::App &app, CommandTable &table);
int check_usage_error(const std::string &message, int argc, const char *const *argv);
inline constexpr int kCheckUnknown = 3;
// dirs list, dirs prune: dirs/dirs_command.cpp
void add_dirs_commands(CLI::App &app, CommandTable &table);
// completion SHELL, completion --list KIND: completion/completion_command.cpp
void add_completion_command(CLI::App &app, CommandTable &table);

}  // namespace dravtool
