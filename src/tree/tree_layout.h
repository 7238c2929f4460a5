// The two trees that keep a pair, as the layers above (locks/, store/) share them: the roots,
// the names of a pair's files, and the trees' invariants, stated once here.
//  1. Roots. Records live under the store root /usr/drav/etc/dravretention, lock files under
//     the lock root /tmp/dravretention (kStoreRoot, kLockRoot): fixed, never settings. The
//     library never makes the store root's parent, and only a call of user 0 makes anything at
//     or under a root: any other caller's call fails with EPERM where it would make something.
//  2. Layout. root/prefix/name/file, each of prefix, name and file one path component
//     (is_path_component); a pair's prefix and name are never empty and never a removal name.
//     Names are checked once, where they come in (PairName::checked), and travel checked.
//  3. The rule for a directory, one for both trees (dir_fit): a directory is used while it
//     belongs to user 0 and neither group nor others may write it. One that another user owns
//     or that others may write is refused (EPERM), never repaired: whoever may write it can move
//     one pair's directory onto another's name, or swap a symlink onto the way to a lock file,
//     and a repair would adopt whatever they left inside. A walk that may change its tree only
//     gives a directory of user 0 that is in another group group 0. What the library makes
//     belongs to user 0: directories (0755 under the umask) and section files (0644) in group
//     0; lock files, which the core makes, mode 0600 in the group they were made with (the
//     caller's): mode 0600 gives a group nothing, so no call spends a change of owner on them.
//     The lock root lies in world-writable /tmp, where another user may make it first: one
//     that another user owns or may write is moved aside by root's calls (lock_root.h).
//  4. No symlink below a root is followed, and no path below a root is looked up twice: one
//     walk per tree and call holds each directory to the rule on its way and opens the pair's
//     directory; the pair's records and lock files are then reached through that descriptor
//     alone (path_through), opened O_NOFOLLOW. Since nobody but root may change a directory
//     that keeps the rule, the entries that the walk saw stay as it saw them. A directory that
//     a walk makes in the store is synced into its parent (a power cut would lose it
//     otherwise); the lock tree, whose files are made again whenever they are missing, is not.
//     Until that sync a store directory bears the sticky bit, which it is made with and which
//     no store directory has otherwise: every write that finds a directory so marked on its
//     way, the one that made it or any call beside it, syncs its parent and only then clears
//     the bit, so that no write is reported done through an entry that is not yet durable,
//     and a write along directories that stand as they should syncs none of them.
#pragma once

#include <sys/types.h>

#include "store_roots.h"

namespace dravretention {

using drav::kLockRoot;
using drav::kLockRootName;
using drav::kLockRootParent;
using drav::kPolicyRecord;
using drav::kRecordNames;
using drav::kStoreRoot;
using drav::kStoreRootParent;
using drav::kTimezoneRecord;
using drav::kTurnLockName;
using drav::kTurnLockParent;

// The modes of what the library makes (invariant 3): the directories of both trees, under the
// umask, and the records' section files.
inline constexpr mode_t kDirectoryMode = 0755;
inline constexpr mode_t kRecordMode = 0644;

}  // namespace dravretention
