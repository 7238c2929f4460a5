// What the library's operations share about a pair's locks (retention_lock.cpp): a lock taken
// without a wait, for the rename, and the bound of a whole call.
#pragma once

#include <cstdint>

namespace dravretention {

// The pair's lock file ("policy" or "timezone") taken exclusively like DRAVRETENTIONPolicyLock
// does, but a holder is not waited for: 0 with CORE_ERR_BUSY at once. Any holder counts, the
// calling thread included (the core layer offers no lock call without a wait, so the library
// takes it on a descriptor of its own).
int try_exclusive_lock(const char *prefix, const char *name, const char *file,
                       int *handle) noexcept;

// One call's bound: while a CallBound lives on a thread, the pair locks that the thread takes
// all fit within CORE_LOCK_WAIT_MS from the moment the outermost one was made. The first lock
// waits in the core's lock call, whose own bound is that one; every later lock (a run's second
// record, a remove's timezone lock, each new attempt of a rename) is taken by the library on a
// descriptor of its own (retention_lock.cpp), waiting for the time left, and is refused with
// CORE_ERR_BUSY when it is gone. CallBounds made inside another (a record
// read inside a run) share the outer one's time.
class CallBound {
public:
    CallBound() noexcept;
    ~CallBound();
    CallBound(const CallBound &) = delete;
    CallBound &operator=(const CallBound &) = delete;
};

}  // namespace dravretention
