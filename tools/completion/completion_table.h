// The tool's command table as the shell completions see it: each command's subcommands, its
// options and what their values are, and what its positional arguments are. The completion
// scripts of every shell are written from this one description.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace dravtool {

// What a value is, so that a shell can offer values of that kind. Read from the type name that
// the help shows for it (FILE, TZ, PREFIX, ...), and the choices of an option that takes one of
// a list.
struct CompletedValue {
    enum class Kind { none, file, choice, zone, prefix, name, pair };
    Kind kind = Kind::none;
    std::vector<std::string> choices;  // of Kind::choice, in the table's order
};

struct CompletedOption {
    std::vector<std::string> names;  // "-0", "--null", in the table's order
    bool takes_value = false;
    CompletedValue value;
    std::string description;
};

struct CompletedCommand {
    std::vector<std::string> path;  // the command words after the tool's name: "policy", "get"
    std::string description;
    std::vector<std::string> commands;  // the subcommands' names, in the table's order
    std::vector<CompletedOption> options;
    std::vector<CompletedValue> positionals;  // one per argument, in order
};

// The tool and every command under it, each before its subcommands.
std::vector<CompletedCommand> completion_table(const CLI::App &app);

// The value kinds as the scripts name them: "file", "zone", "choice:text,json", ...
std::string kind_word(const CompletedValue &value);

}  // namespace dravtool
