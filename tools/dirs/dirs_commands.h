// `dravretention dirs list` and `dirs prune`: backups kept as one directory per run, named by
// its time, listed by a name pattern and pruned with the stored policy of a pair.
#pragma once

#include <cstdint>
#include <string>

namespace dravtool {

struct DirsRequest {
    std::string directory;
    std::string pattern;
    std::string zone;  // the zone of local names; empty for %s and %z patterns
    unsigned wait_seconds = 600;
    bool json = false;
};

struct DirsPruneRequest : DirsRequest {
    std::string prefix, name;
    bool dry_run = false;
    bool check_only = false;   // the command line checked, and nothing more
    uint64_t keep_within = 0;  // seconds: every backup younger than that before the newest stays
    bool allow_prune_all = false;
    bool debug = false;
};

// Prints the backups as target lines "NAME TIME" (TIME in UTC) or as a JSON array of targets,
// for plan and check; the names skipped go to standard error.
int list_dated_directories(const DirsRequest &request);

// Deletes the backups that the pair's retention run does not retain (or says what it would,
// dry_run), after the leftovers of killed deletions; lists the names skipped. With check_only,
// checks the request as a run would before it opens the directory, and stops there.
int prune_dated_directories(const DirsPruneRequest &request);

}  // namespace dravtool
