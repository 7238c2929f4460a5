// The component rule of a pair's prefix and name, in words for the tool's messages: each is
// one path component of the store, so it is not empty, holds no "/" and is not "." or "..".
#pragma once

#include <optional>
#include <string>

namespace dravtool {

// Why value cannot be a prefix or name (what is "prefix" or "name"), or nothing when it can.
std::optional<std::string> component_problem(const std::string &what, const std::string &value);

// Throws ToolError (usage) when the prefix or the name given on the command line breaks the
// rule; command names the command in the message.
void check_pair_arguments(const std::string &command, const std::string &prefix,
                          const std::string &name);

// The pair as the messages name it: "PREFIX"/"NAME".
std::string pair_text(const std::string &prefix, const std::string &name);

}  // namespace dravtool
