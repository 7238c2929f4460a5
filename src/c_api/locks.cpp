// The C interface of a pair's locks.
#include "c_api/checked_pair.h"
#include "dravretention.h"
#include "locks/pair_lock.h"

using namespace dravretention;

namespace {

// Serves both lock entry points, which differ only in the PairLock they pass: on_pair turns the
// two strings into a PairName, and its callback hands mode and the caller's handle pointer on to
// lock_pair.
Status lock_named(PairLock lock, const char *prefix, const char *name, int mode, int *handle) {
    return on_pair(prefix, name,
                   [&](const PairName &pair) { return lock_pair(lock, pair, mode, handle); });
}

}  // namespace

extern "C" int DRAVRETENTIONPolicyLock(const char *prefix, const char *name, int mode,
                                       int *handle) noexcept {
    return lock_named(PairLock::policy, prefix, name, mode, handle).to_c_lock();
}

extern "C" int DRAVRETENTIONTimezoneLock(const char *prefix, const char *name, int mode,
                                         int *handle) noexcept {
    return lock_named(PairLock::timezone, prefix, name, mode, handle).to_c_lock();
}

extern "C" int DRAVRETENTIONUnlock(int handle) noexcept {
    // A handle alone names the lock, so one unlock call serves both kinds.
    return unlock_pair(handle);
}
