// The commands on stored policies: thin wrappers of the library's exported functions, each
// turning the library's result into an exit status and a message.
#pragma once

#include <cstdint>
#include <string>

namespace dravtool {

int policy_get(const std::string &prefix, const std::string &name);
// lenient: read the document as the library does, without the tool's strict checks.
int policy_set(const std::string &input, bool lenient);
int timezone_get(const std::string &prefix, const std::string &name, bool json);
int timezone_set(const std::string &prefix, const std::string &name, const std::string &zone);
int rename_policy(const std::string &prefix, const std::string &old_name,
                  const std::string &new_name);
int remove_policy(const std::string &prefix, const std::string &name);
struct RunRequest {
    std::string targets = "-";  // a file, or - for standard input
    int32_t extra_drop = 0;
    bool json = false;
    bool null_ended = false;
    bool allow_prune_all = false;
};
// Prints the ids not retained: one per line, or each ended by a NUL (null_ended), or as JSON;
// nothing, with exit status kExitPrunesAll, when they are every unlocked target or the newest
// and allow_prune_all is not set.
int run_policy(const std::string &prefix, const std::string &name, const RunRequest &request);

}  // namespace dravtool
