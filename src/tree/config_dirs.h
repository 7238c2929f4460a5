// The directories of a pair under any root, as the C interface's directory call makes them: each
// made when missing and re-owned to 0:0, step by step from the root, each step through its
// parent's descriptor. The library's own trees are walked by tree_walk.h instead.
#pragma once

#include "base/status.h"

namespace dravretention {

// Makes and re-owns root/prefix/name, directory by directory; a caller other than user 0, who
// could not re-own them, makes nothing (EPERM).
Status ensure_directories(const char *root, const char *prefix, const char *name) noexcept;

}  // namespace dravretention
