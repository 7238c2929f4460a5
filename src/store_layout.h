// The store's layout as the library's files share it: the two fixed roots, the component
// rule, and the directory steps that never follow a symlink (retention_file.cpp, whose opening
// comment states the store's invariants).
#pragma once

#include <string>

#include "store_roots.h"

namespace dravretention {

using drav::kLockRoot;
using drav::kStoreRoot;

// The component rule: a prefix, name or file is one path component, never ".", ".." or one
// holding "/". The empty component is allowed.
bool is_path_component(const char *component);
// What names a pair: a component by that rule that is not empty and is no removal name. An
// empty prefix or name would address the directory above the pair (and its lock files alias
// another pair's), so every operation on a pair refuses it.
bool is_pair_component(const char *component);
// Whether component is ".removed-" and 16 lower-case hex digits: the name that a pair's
// directory takes while it is being removed (invariant 9 of retention_file.cpp).
bool is_removal_name(const char *component);
// A fresh removal name.
std::string removal_name();
// Hands fd on when it is a directory that the store may use (invariant 3), else closes it and
// fails with errno set (EPERM). -1 in gives -1 out, errno kept.
int accept_store_dir(int fd);
// Opens parent/component for reading, never through a symlink, and accepts it as above.
int open_store_subdir(int parent, const char *component);
// Opens the store root's prefix directory (name null) or the pair's directory for reading,
// never through a symlink at the prefix or the name, each directory on the way accepted as
// above: -1 with errno set (ELOOP for a symlink, ENOENT when missing, EPERM when refused).
// Reads, removes and renames act relative to these descriptors.
int open_store_dir(const char *prefix, const char *name);
// The same for a record write: makes the directories and re-owns them first, as
// DRAVRETENTIONEnsureConfigDirectories does, then accepts them.
int open_record_dir(const char *prefix, const char *name) noexcept;
// The path of file in the directory that pair_dir holds open, as a new core string: it leads
// the core layer's section calls through the descriptor itself, so that no name of the store
// is looked up again after the walk that opened it.
char *record_path(int pair_dir, const char *file) noexcept;
// Unlinks the temporary files of the pair's two records that no writer holds any more (their
// writer was killed before its rename), so that remove and rename find the directory as the
// records left it. Keeps errno.
void clear_dead_temporaries(int pair_dir) noexcept;
// Unlinks the records and the dead temporaries of a directory under a removal name.
void empty_removed_dir(int dir) noexcept;
// Clears what killed removers left in the prefix directory: each directory under a removal
// name that no remover holds, emptied of the records and temporaries and removed. Keeps errno.
void clear_dead_removals(int prefix_dir) noexcept;

// DRAVRETENTIONEnsureConfigDirectories for a root that lies in a world-writable directory:
// fails (-1) unless the root is a directory that is no symlink, is owned by user 0 and is
// writable by neither group nor others; only then is it re-owned and entered.
int ensure_config_directories_strict_root(const char *root, const char *prefix,
                                          const char *name) noexcept;

}  // namespace dravretention
