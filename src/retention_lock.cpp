// The policy and timezone locks of a pair: lock files under the lock root, made through the
// strict root step (invariants 3 and 4 of retention_file.cpp), so that nobody but user 0 can
// plant a symlink or file on the path of a lock file.
#include "pair_lock.h"
#include "retention_error.h"
#include "retention_guards.h"
#include "store_layout.h"

// A core layer without the call that does not wait (an older one) leaves it null: the lock
// then waits, as the other lock calls do.
#pragma weak DLIBCFileTryLockByFile

namespace {

using LockCall = int (*)(const char *, int, int *);

int lock_pair_file(const char *prefix, const char *name, const char *file, int mode, int *handle,
                   LockCall lock = DLIBCFileLockByFile) {
    if (!dravretention::is_pair_component(prefix) || !dravretention::is_pair_component(name) ||
        !handle) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return 0;
    }
    dravretention::CoreString path(
        DRAVRETENTIONConfigFileGet(dravretention::kLockRoot, prefix, name, file));
    if (!path) return 0;
    if (dravretention::ensure_config_directories_strict_root(dravretention::kLockRoot, prefix,
                                                             name) != 0)
        return 0;
    return lock(path.get(), mode, handle);
}

}  // namespace

namespace dravretention {

int try_exclusive_lock(const char *prefix, const char *name, const char *file,
                       int *handle) noexcept {
    LockCall lock = DLIBCFileTryLockByFile;
    if (lock == nullptr) lock = DLIBCFileLockByFile;
    return lock_pair_file(prefix, name, file, CORE_LOCK_EXCLUSIVE, handle, lock);
}

}  // namespace dravretention

extern "C" int DRAVRETENTIONPolicyLock(const char *prefix, const char *name, int mode,
                                       int *handle) noexcept {
    return lock_pair_file(prefix, name, "policy", mode, handle);
}

extern "C" int DRAVRETENTIONTimezoneLock(const char *prefix, const char *name, int mode,
                                         int *handle) noexcept {
    return lock_pair_file(prefix, name, "timezone", mode, handle);
}

extern "C" int DRAVRETENTIONUnlock(int handle) noexcept {
    return DLIBCFileUnlockByFile(handle);
}
