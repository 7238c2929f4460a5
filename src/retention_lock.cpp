// The policy and timezone locks of a pair: lock files under the lock root, made through the
// strict root step (invariants 3 and 4 of retention_file.cpp), so that nobody but user 0 can
// plant a symlink or file on the path of a lock file.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "fd.h"
#include "pair_lock.h"
#include "retention_error.h"
#include "retention_guards.h"
#include "store_layout.h"

namespace {

int lock_pair_file(const char *prefix, const char *name, const char *file, int mode, int *handle) {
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
    return DLIBCFileLockByFile(path.get(), mode, handle);
}

}  // namespace

namespace dravretention {

int try_exclusive_lock(const char *prefix, const char *name, const char *file,
                       int *handle) noexcept {
    if (!is_pair_component(prefix) || !is_pair_component(name) || !handle) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return 0;
    }
    CoreString path(DRAVRETENTIONConfigFileGet(kLockRoot, prefix, name, file));
    if (!path) return 0;
    if (ensure_config_directories_strict_root(kLockRoot, prefix, name) != 0) return 0;
    // The core's lock call always waits, so a non-blocking flock on a descriptor of our own
    // asks first whether anyone holds the file: another process, or another thread of this one
    // (flock locks of two open descriptions conflict within a process too). Only when it is
    // free is the real lock taken; should someone take it in between, that call waits within
    // the bound, which cannot deadlock: the other side only ever tries this file too.
    drav::Fd probe(open(path.get(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (probe.get() >= 0 && flock(probe.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return 0;
        RETENTION_ERR(CORE_ERR_BUSY);
        return 0;
    }
    probe.reset(-1);  // closing it drops the probe's flock
    return DLIBCFileLockByFile(path.get(), CORE_LOCK_EXCLUSIVE, handle);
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
