// The command table of the tool: each command adds its subcommand and options to the parser
// (in a file of its own, *_options.cpp) and leaves an entry that main runs when the command
// line chose it.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace dravtool {

struct CommandEntry {
    CLI::App *command;         // parsed(): chosen on the command line
    std::function<int()> run;  // the exit status; throws ToolError
};
using CommandTable = std::vector<CommandEntry>;

// A command's registration: adds it under app and its entries to table.
using AddCommand = void (*)(CLI::App &app, CommandTable &table);

void add_plan_command(CLI::App &app, CommandTable &table);
void add_simulate_command(CLI::App &app, CommandTable &table);
void add_policy_commands(CLI::App &app, CommandTable &table);    // policy get, policy set
void add_timezone_commands(CLI::App &app, CommandTable &table);  // timezone get, timezone set
void add_rename_command(CLI::App &app, CommandTable &table);
void add_remove_command(CLI::App &app, CommandTable &table);
void add_run_command(CLI::App &app, CommandTable &table);
void add_completion_command(CLI::App &app, CommandTable &table);  // completion SHELL

// The positional PREFIX and NAME of a pair.
void add_pair_options(CLI::App *command, std::string &prefix, std::string &name);

}  // namespace dravtool
