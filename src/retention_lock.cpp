// The policy and timezone locks of a pair: lock files under the lock root, made through the
// strict root step (invariants 3 and 4 of retention_file.cpp), so that nobody but user 0 can
// plant a symlink or file on the path of a lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "fd.h"
#include "lock_turnstile.h"
#include "pair_lock.h"
#include "retention_error.h"
#include "retention_guards.h"
#include "store_layout.h"

namespace {

using namespace dravretention;

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The calling thread's call (CallBound): how deep, until when, and whether its first lock,
// which may use the core's whole wait, has been asked for.
struct Call {
    int depth = 0;
    int64_t deadline = 0;
    bool first_lock_asked = false;
};
thread_local Call call;

// The handles that this thread took through the pair locks and has not given back, so that a
// later lock of a call can tell the thread's own hold (answered at once by the core) from
// another holder. Bounded: a handle released with the core's own unlock call, or by another
// thread, stays listed; should its number name the same lock file again, that lock goes to the
// core at once and waits with the core's own bound.
constexpr size_t kOwnHandlesKept = 64;
thread_local std::vector<int> own_handles;

void note_own_handle(int handle) {
    try {
        if (own_handles.size() >= kOwnHandlesKept) own_handles.erase(own_handles.begin());
        own_handles.push_back(handle);
    } catch (...) {
        // Unlisted, the thread's own hold only looks like another's to a later lock of a call.
    }
}

bool held_by_this_thread(int probe) {
    struct stat file;
    if (fstat(probe, &file) != 0) return false;
    for (int handle : own_handles) {
        struct stat held;
        if (fstat(handle, &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// Whether the core's lock call would grant the lock now, asked of the file itself with a
// descriptor of ours; keeps probe's turnstile while an exclusive request waits, as the core
// does, so that readers drain. A missing file is held by nobody.
enum class Look { free, busy, failed };
// queued tells whether probe holds the turnstile.
Look look(const char *path, int mode, drav::Fd &probe, bool &queued) {
    if (probe.get() < 0) {
        probe.reset(open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (probe.get() < 0) return errno == ENOENT ? Look::free : Look::failed;
    }
    const bool exclusive = mode == CORE_LOCK_EXCLUSIVE;
    if (exclusive && !queued) queued = drav::take_turnstile(probe.get());
    if (exclusive ? !queued : drav::writer_waits(probe.get())) return Look::busy;
    if (flock(probe.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK || errno == EINTR ? Look::busy : Look::failed;
    flock(probe.get(), LOCK_UN);
    return Look::free;
}

// Waits until the lock looks free, or is the thread's own, or the call's time is gone (false,
// CORE_ERR_BUSY). The probe, with an exclusive request's turnstile, stays open over the pauses
// and is given up before the core is asked; should someone take the lock in between, the
// core's own wait applies to that one holder.
bool wait_for_time_left(const char *path, int mode) {
    drav::Fd probe;
    bool queued = false;
    struct TurnstileLeft {
        const drav::Fd &probe;
        const bool &queued;
        ~TurnstileLeft() {
            if (queued) drav::leave_turnstile(probe.get());
        }
    } left_on_return{probe, queued};
    int64_t pause_us = drav::kFirstPauseUs;
    for (;;) {
        const bool was_queued = queued;
        const Look seen = look(path, mode, probe, queued);
        if (queued && !was_queued) pause_us = drav::kFirstPauseUs;  // as in the core's wait
        if (seen != Look::busy) return true;  // a failure is the core's to report
        if (held_by_this_thread(probe.get())) return true;
        const int64_t left = call.deadline - now_ms();
        if (left <= 0) {
            errno = EWOULDBLOCK;
            RETENTION_ERR(CORE_ERR_BUSY);
            return false;
        }
        drav::poll_pause(pause_us, left);
    }
}

int lock_pair_file(const char *prefix, const char *name, const char *file, int mode, int *handle) {
    if (!is_pair_component(prefix) || !is_pair_component(name) || !handle) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return 0;
    }
    CoreString path(DRAVRETENTIONConfigFileGet(kLockRoot, prefix, name, file));
    if (!path) return 0;
    if (ensure_config_directories_strict_root(kLockRoot, prefix, name) != 0) return 0;
    if (call.depth > 0) {
        if (call.first_lock_asked && !wait_for_time_left(path.get(), mode)) return 0;
        call.first_lock_asked = true;
    }
    const int locked = DLIBCFileLockByFile(path.get(), mode, handle);
    if (locked != 0) note_own_handle(*handle);
    return locked;
}

}  // namespace

namespace dravretention {

CallBound::CallBound() noexcept {
    if (call.depth++ == 0) {
        call.deadline = now_ms() + CORE_LOCK_WAIT_MS;
        call.first_lock_asked = false;
    }
}

CallBound::~CallBound() {
    --call.depth;
}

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
    const int locked = DLIBCFileLockByFile(path.get(), CORE_LOCK_EXCLUSIVE, handle);
    if (locked != 0) note_own_handle(*handle);
    return locked;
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
    const auto listed = std::find(own_handles.begin(), own_handles.end(), handle);
    if (listed != own_handles.end()) own_handles.erase(listed);
    return DLIBCFileUnlockByFile(handle);
}
