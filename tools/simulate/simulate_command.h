// `dravretention simulate`: the options of the command and what it does with them.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/rule_options.h"
#include "dravretention.h"

namespace dravtool {

struct SimulateOptions {
    std::string policy_file;  // a policy document, or empty for the rule options
    bool lenient = false;
    RuleOptions rules;
    std::string every, span, start, timezone;
    std::string format = "text";
    std::string svg;
};

// Adds the command to app; its options land in options, which must outlive the parse.
CLI::App *add_simulate_command(CLI::App &app, SimulateOptions &options);

// Runs the parsed command and returns the exit status; throws ToolError on bad input.
int run_simulate(const SimulateOptions &options);

}  // namespace dravtool
