// A pair's locks: the policy lock and the timezone lock, each the flock of the
// lock file of its record's name in the pair's directory of the lock tree, reached through the
// descriptor that the walk of the lock tree opened (invariants 3 and 4 of tree/tree_layout.h).
// Between threads of one process a conflicting request waits as one from another process does;
// only the holding thread is answered at once when it asks again.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "tree/pair_name.h"
#include "tree/tree_walk.h"

namespace dravretention {

// The pair's two locks, in the order of lock_order.h.
enum class PairLock { policy, timezone };

// The lock file of a lock: the name of the record it guards.
const char *lock_file_name(PairLock lock) noexcept;

// The pair's directory in the lock tree: one walk for all the locks of the pair that a call takes.
Status open_lock_dir(const PairName &pair, PairDir &dir) noexcept;

// Takes the lock in mode (CORE_LOCK_SHARED or CORE_LOCK_EXCLUSIVE) on its file in dir (of
// open_lock_dir) and sets *handle; waits for another holder within the bound of the call
// (CallBound), or the core's own.
Status lock_pair(PairLock lock, const PairDir &dir, int mode, int *handle) noexcept;
// The same after a walk of its own.
Status lock_pair(PairLock lock, const PairName &pair, int mode, int *handle) noexcept;

// The lock taken exclusively like lock_pair does, but no writer is waited for: a failure with
// CORE_ERR_BUSY at once when another writer holds it, or the calling thread holds it in any mode.
// Its readers are waited for, with the writer's precedence over new ones, for a slice of the
// call's time: a rename holds its old name's locks meanwhile, and what it waits for must end soon
// (the core layer offers no such wait, so the library takes it on a descriptor of its own).
Status try_lock_exclusive(PairLock lock, const PairDir &dir, int *handle) noexcept;

// Whether the calling thread holds the lock on its file in dir, in either mode, through a
// handle that lock_pair gave it and that it has not given back.
bool held_by_calling_thread(PairLock lock, const PairDir &dir) noexcept;

// Gives back a handle of either call; 0, or -1 with the core's error recorded.
int unlock_pair(int handle) noexcept;

// One call's bound: while a CallBound lives on a thread, the pair locks that the thread takes
// all fit within CORE_LOCK_WAIT_MS from the moment the outermost one was made. The first lock
// waits in the core's lock call, whose own bound is that one; every later lock (a run's second
// record, a remove's timezone lock, each new attempt of a rename) is taken by the library on a
// descriptor of its own, waiting for the time left, and is refused with CORE_ERR_BUSY when it
// is gone. CallBounds made inside another (a record read inside a run) share the outer one's
// time. A child forked inside a call starts the call's time afresh.
class CallBound {
public:
    CallBound() noexcept;
    ~CallBound();
    CallBound(const CallBound &) = delete;
    CallBound &operator=(const CallBound &) = delete;
};

// Holds a lock handle, -1 while nothing is held; gives it back when released or destroyed.
class LockHolder {
public:
    LockHolder() = default;
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    ~LockHolder() { release(); }
    int *address() { return &handle_; }
    int handle() const { return handle_; }
    void release() {
        if (handle_ != -1) unlock_pair(handle_);
        handle_ = -1;
    }

private:
    int handle_ = -1;
};

}  // namespace dravretention
