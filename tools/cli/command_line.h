// What the tool adds to CLI11's handling of the command line: a usage line that shows the
// file arguments as they are written, and messages for a missing, misspelt or misplaced
// command that say what to type instead.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

namespace dravtool {

// Shows a positional option by its type name when that is written as usage ("[POLICY|-]").
class ToolFormatter : public CLI::Formatter {
public:
    std::string make_option_usage(const CLI::Option *opt) const override;
};

// The problem with the commands named on the command line, as a message for a usage error;
// nothing when the commands are in order (CLI11 judges the rest). Checks that a command is
// given where one is needed, that it is a known one, and that no option comes before it.
std::optional<std::string> command_problem(const CLI::App &app, int argc, const char *const *argv);

// Keeps the command line for typed_name; main calls it before parsing.
void remember_arguments(int argc, const char *const *argv);

// The spelling under which the command line gave opt, the last one given ("--daily" for the
// option "--keep-daily,--daily"), so that a message names what the user typed; the first long
// name when the option was not given.
std::string typed_name(const CLI::Option *opt);

}  // namespace dravtool
