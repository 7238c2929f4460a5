// `dravretention dirs prune`: a dated directory's backups pruned with the stored policy of a
// pair.
#pragma once

#include <cstdint>
#include <string>

#include "dirs/dirs_input.h"

namespace dravtool {

struct DirsPruneRequest : DirsRequest {
    std::string prefix, name;
    bool dry_run = false;
    bool check_only = false;   // the command line checked, and nothing more
    uint64_t keep_within = 0;  // seconds: every backup younger than that before the newest stays
    bool allow_prune_all = false;
    bool debug = false;
};

// Deletes the backups that the pair's retention run does not retain (or says what it would,
// dry_run), after the leftovers of killed deletions; lists the names skipped. With check_only,
// checks the request as a run would before it opens the directory, and stops there.
int prune_dated_directories(const DirsPruneRequest &request);

}  // namespace dravtool
