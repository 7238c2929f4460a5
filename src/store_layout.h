// The store's layout as the library's files share it: the two fixed roots, the component
// rule, and the directory steps that never follow a symlink (retention_file.cpp, whose opening
// comment states the store's invariants).
#pragma once

#include "store_roots.h"

namespace dravretention {

using drav::kLockRoot;
using drav::kStoreRoot;

// The component rule: a prefix, name or file is one path component, never ".", ".." or one
// holding "/". The empty component is allowed.
bool is_path_component(const char *component);
// What names a pair: a component by that rule that is not empty. An empty prefix or name
// would address the directory above the pair (and its lock files alias another pair's), so
// every operation on a pair refuses it.
bool is_pair_component(const char *component);
// Opens the store root's prefix directory (name null) or the pair's directory for reading,
// never through a symlink at the prefix or the name: -1 with errno set (ELOOP for a symlink,
// ENOENT when missing). Removes and renames act relative to these descriptors.
int open_store_dir(const char *prefix, const char *name);
// Unlinks the temporary files of the pair's two records that no writer holds any more (their
// writer was killed before its rename), so that remove and rename find the directory as the
// records left it. Keeps errno.
void clear_dead_temporaries(int pair_dir) noexcept;

// DRAVRETENTIONEnsureConfigDirectories for a root that lies in a world-writable directory:
// fails (-1) unless the root is a directory that is no symlink, is owned by user 0 and is
// writable by neither group nor others; only then is it re-owned and entered.
int ensure_config_directories_strict_root(const char *root, const char *prefix,
                                          const char *name) noexcept;

}  // namespace dravretention
