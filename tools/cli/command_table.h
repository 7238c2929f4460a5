// The command table of the tool: each command adds its subcommand and options to the parser
// (in its subject's folder, beside what the command does, declared in a header of the same
// name) and leaves an entry that main runs when the command line chose it.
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

}  // namespace dravtool
