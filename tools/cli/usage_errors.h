// The tool's words for what CLI11 refuses on a command line: the command named, an option by
// the spelling that was typed, an unknown option with the nearest known one, and none of the
// parser's own phrasing ("At Most 2 required but received 3").
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace dravtool {

// The message for a usage error that CLI11 raised while parsing argv (without "dravretention: "
// and the hint line).
std::string usage_message(const CLI::App &app, const CLI::ParseError &error, int argc,
                          const char *const *argv);

}  // namespace dravtool
