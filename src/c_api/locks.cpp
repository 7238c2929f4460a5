// The C interface of a pair's locks.
#include "dravretention.h"
#include "locks/pair_lock.h"

using namespace dravretention;

// Goes through to_c_lock, not to_c: 1 means held and 0 failed, so a caller that takes 0 for
// success would go on without the lock.
extern "C" int DRAVRETENTIONPolicyLock(const char *prefix, const char *name, int mode,
                                       int *handle) noexcept {
    return lock_pair(PairLock::policy, prefix, name, mode, handle).to_c_lock();
}

extern "C" int DRAVRETENTIONTimezoneLock(const char *prefix, const char *name, int mode,
                                         int *handle) noexcept {
    return lock_pair(PairLock::timezone, prefix, name, mode, handle).to_c_lock();
}

// No Status here: unlock_pair's own result is returned.
extern "C" int DRAVRETENTIONUnlock(int handle) noexcept {
    return unlock_pair(handle);
}
