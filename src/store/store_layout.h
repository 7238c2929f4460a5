// The store's layout as the library's files share it: the two fixed roots, the names of a
// pair's records, the component rule, and the directory steps that never follow a symlink.
//
// The store's invariants, stated once here; the other files of the store refer to them.
//  1. Roots. Records live under the store root /usr/drav/etc/dravretention, lock files under
//     the lock root /tmp/dravretention (kStoreRoot, kLockRoot): fixed, never settings. The
//     library never makes the store root's parent.
//  2. Layout. root/prefix/name/file, each of prefix, name and file one path component
//     (is_path_component); a pair's prefix and name are never empty (is_pair_component).
//  3. Owners and modes. What the library makes belongs to 0:0: directories 0755 (under the
//     umask), section files 0644, lock files 0600. The lock root, in world-writable /tmp, is
//     used only while it is a directory, no symlink, owned by 0 and writable by 0 alone. So are
//     the store's directories by every operation on a pair (open_store_dir, open_record_dir):
//     one that another user owns or that group or others may write is refused (EPERM), since
//     whoever may write it can move one pair's directory onto another's name; a write re-owns
//     its directories first and so only meets the second case.
//  4. No symlink below a root is followed, and no path below a root is looked up twice: every
//     directory is made, re-owned and entered through its parent's descriptor, never by path;
//     a record is read and written through its pair directory's descriptor (record_path), and
//     files are opened O_NOFOLLOW.
//  5. What each lock guards. A pair's policy lock guards its policy record, its timezone lock
//     its timezone record: held shared by a read, exclusive by a write, from before the first
//     access to the file to after the last. Rename and remove act on the pair's directory, so
//     they hold both locks of each pair they touch, exclusive.
//  6. Lock order: the table of the pair's locks in locks/lock_order.h, which the operations
//     that hold several locks take them by.
//  7. Release order. An operation gives back its lock, then its directory, then its path
//     string, then its hash: the guards are declared hash, path, directory, lock (RecordAccess).
//  8. Records are replaced whole, a first one included (the core layer's atomic section write,
//     one per record write). A record's file that is no section file any more is replaced
//     whole too: the record is written as the section file of its replacement name
//     (replacement_name) and that is renamed over it. The temporary files of killed writers,
//     and their replacements, are cleared before a remove or rename (clear_dead_temporaries).
//  9. A pair goes at once: a remove first renames its directory to a hidden removal name in
//     the prefix directory (is_removal_name; no pair may take such a name), which it holds an
//     flock on, and only then empties and removes it. The removal name derives from the pair's
//     name (removal_names: the first of two candidates that nothing holds, else a random one),
//     so that what a killed remover leaves lies where a later call looks without listing the
//     prefix, whatever the number of pairs in it: the next remove or rename of that name
//     clears it (clear_dead_removals). A directory under any other removal name (a random
//     one, as earlier versions made every time) is never looked at and stays hidden.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "store_roots.h"

namespace dravretention {

using drav::kLockRoot;
using drav::kStoreRoot;

// A pair's two records: each is the file of that name in the pair's directory, holding one
// section of the same name, and guarded by the lock file of the same name under the lock root.
inline constexpr const char *kPolicyRecord = "policy";
inline constexpr const char *kTimezoneRecord = "timezone";
inline constexpr const char *kRecordNames[] = {kPolicyRecord, kTimezoneRecord};

// The component rule: a prefix, name or file is one path component, never ".", ".." or one
// holding "/". The empty component is allowed.
bool is_path_component(const char *component);
// What names a pair: a component by that rule that is not empty and is no removal name. An
// empty prefix or name would address the directory above the pair (and its lock files alias
// another pair's), so every operation on a pair refuses it.
bool is_pair_component(const char *component);
// Whether component is ".removed-" and 16 lower-case hex digits: the name that a pair's
// directory takes while it is being removed (invariant 9).
bool is_removal_name(const char *component);
// The two removal names of a pair's name, in the order a remove tries them.
std::array<std::string, 2> removal_names(const char *name);
// A removal name of chance, for a remove that finds both of its own taken.
std::string random_removal_name();
// The name beside a record under which a write makes the record afresh, to rename it over a
// damaged one: "." record kReplacementSuffix.
inline constexpr std::string_view kReplacementSuffix = ".new";
std::string replacement_name(const char *record);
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
// ensure_directories (pair_store.h) does, then accepts them.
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
// Clears what killed removers of the pair's name left in the prefix directory: each directory
// under one of its removal names that no remover holds, emptied of the records and
// temporaries and removed. Keeps errno.
void clear_dead_removals(int prefix_dir, const char *name) noexcept;

// ensure_directories for a root that lies in a world-writable directory (the lock root):
// fails (-1) unless the root is a directory that is no symlink, is owned by user 0 and is
// writable by neither group nor others; only then is it re-owned and entered.
int ensure_config_directories_strict_root(const char *root, const char *prefix,
                                          const char *name) noexcept;

}  // namespace dravretention
