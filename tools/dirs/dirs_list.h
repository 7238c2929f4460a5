// `dravretention dirs list`: the backups of a dated directory as targets.
#pragma once

#include "dirs/dirs_input.h"

namespace dravtool {

// Prints the backups as target lines "NAME TIME" (TIME in UTC) or as a JSON array of targets,
// for plan and check; the names skipped go to standard error.
int list_dated_directories(const DirsRequest &request);

}  // namespace dravtool
