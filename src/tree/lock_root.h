// The lock root (invariants 1 and 3 of tree_layout.h). It lies in world-writable /tmp, where
// another user may make it before root does, or may have had it made by a call of an older
// library. One that another user owns or that group or others may write is never used: a call
// of user 0 moves it aside, without following it, to a name in /tmp that says it was refused
// ("dravretention.refused-" and 16 hex digits), logs that at LOG_WARNING with its owner and
// the new name, and makes its own; a call of another user is refused (EPERM).
//
// Processes of root's take turns to replace a refused root, through the flock of a file that
// only root can open: /run/dravretention.lock (kTurnLockParent, kTurnLockName), mode 0600, made
// by the first turn, where /run is a directory of root's that group and others may not write.
// Only where there is no such directory, or the file cannot be made or is not a plain file of
// root's there, do they take the flock of /tmp instead, the one object they then all agree on;
// any user may hold that one, and past a bound their calls are refused, as without the move.
// (Processes of an older library, which take /tmp's flock alone, do not take turns with these.)
// Each replaces the root's place in one atomic
// exchange with a fresh directory of mode 0, which nobody uses, so that the name never stands
// empty for someone else to take; and it only gives the fresh root its mode once the exchange is
// known to have moved a refused root aside, not a good one that a call made at the free name a
// moment before, which it puts back at once. A walk that meets a fresh root waits its turn.
#pragma once

namespace dravretention {

// Opens the lock root, a directory that keeps the rule (never a symlink), making it when it is
// missing and moving a refused one aside as above: -1 with errno set (EPERM for a root that
// cannot be used or made, ELOOP for a symlink of root's, ENOTDIR for a file of root's).
int open_lock_root() noexcept;

}  // namespace dravretention
