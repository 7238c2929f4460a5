// What the commands on a stored pair share: its positional arguments, and the library's
// results turned into exit statuses and messages. They go through the library's exported
// functions only; what is stored and how is the library's affair.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "dravretention.h"
#include "support/tool_support.h"

namespace dravtool {

// The positional PREFIX and NAME that every command on a stored pair takes.
void add_pair_options(CLI::App *command, std::string &prefix, std::string &name);

ToolError not_configured(const std::string &prefix, const std::string &name, const char *what);

// Prints a record of the pair as the JSON document that a JSON get of the library returns
// (DRAVRETENTIONJsonGetPolicyInfo, DRAVRETENTIONJsonGetPolicyTimezone); record names it in
// the messages ("policy", "timezone").
using JsonGet = int (*)(const char *request, char **document);
int print_json_record(const std::string &prefix, const std::string &name, JsonGet get,
                      const std::string &record);

// Whether the pair has a policy or a timezone stored. A record that fails to read for another
// reason than a refused prefix or name counts as stored: a damaged pair can still be renamed
// or removed.
bool has_records(const std::string &prefix, const std::string &name, const std::string &what);

}  // namespace dravtool
