// The policy and timezone locks of a pair (pair_lock.h): lock files in the pair's directory of
// the lock tree, opened and made only through the descriptor of the directory that the walk
// held to the rule (invariants 3 and 4 of tree/tree_layout.h), so that nobody but user 0 can
// plant a symlink or file on the way to a lock file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/monotonic.h"
#include "base/retention_error.h"
#include "base/retention_guards.h"
#include "fd.h"
#include "lock_turnstile.h"
#include "locks/pair_lock.h"
#include "tree/tree_layout.h"
#include "tree/tree_paths.h"

namespace {

using namespace dravretention;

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

// The locks that the library takes itself, on a descriptor of its own, for the later locks of a
// call and for the rename's tries: asking the core would open a gap between "looks free" and
// "taken" in which another holder could come first and the core's own full wait would start
// afresh. Such a lock is the flock of its own open file description, so it conflicts with the
// core's locks of every process and thread as theirs do with each other; it follows the
// turnstile as the core does. A thread that asks again for a file it holds this way gets a
// duplicate of the descriptor (the same description: no conflict with itself); the flock is
// given up explicitly with the description's last handle, since a child forked meanwhile
// shares the description. Never handed to a caller: only calls inside the library take them.
struct OwnLock {
    int fd;
    uint64_t description;  // handles of one open file description share it
    dev_t dev;
    ino_t ino;
    int mode;
    pid_t thread;
};
std::mutex own_locks_mutex;
std::vector<OwnLock> own_locks;  // guarded by own_locks_mutex
uint64_t last_description = 0;   // guarded by own_locks_mutex

// Registers fd as an own lock; false (fd untouched) when there is no memory for it.
bool add_own_lock(int fd, uint64_t description, const struct stat &file, int mode) {
    try {
        own_locks.push_back(OwnLock{fd, description, file.st_dev, file.st_ino, mode, gettid()});
        return true;
    } catch (...) {
        return false;
    }
}

enum class Own { none, granted, refused, failed };

// Answers a thread's own hold of the file at once, as the core does: any lock on an exclusive
// hold, a shared one on a shared hold; an exclusive lock on a shared hold is refused.
Own ask_own_hold(const struct stat &file, int mode, int *handle) {
    const std::lock_guard<std::mutex> guard(own_locks_mutex);
    const pid_t self = gettid();
    for (const OwnLock &held : own_locks) {
        if (held.thread != self || held.dev != file.st_dev || held.ino != file.st_ino) continue;
        if (mode == CORE_LOCK_EXCLUSIVE && held.mode == CORE_LOCK_SHARED) {
            errno = EWOULDBLOCK;
            RETENTION_ERR(CORE_ERR_BUSY);
            return Own::refused;
        }
        const int copy = fcntl(held.fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0 || !add_own_lock(copy, held.description, file, held.mode)) {
            if (copy >= 0) close(copy);
            RETENTION_ERR(copy < 0 ? CORE_ERR_IO : CORE_ERR_NO_MEMORY);
            return Own::failed;
        }
        *handle = copy;
        return Own::granted;
    }
    return Own::none;
}

// Releases handle when it is an own lock (true); false when it is not one of them.
bool release_own_lock(int handle) {
    const std::lock_guard<std::mutex> guard(own_locks_mutex);
    const auto held = std::find_if(own_locks.begin(), own_locks.end(),
                                   [handle](const OwnLock &lock) { return lock.fd == handle; });
    if (held == own_locks.end()) return false;
    const uint64_t description = held->description;
    own_locks.erase(held);
    const bool last = std::none_of(
        own_locks.begin(), own_locks.end(),
        [description](const OwnLock &lock) { return lock.description == description; });
    if (last) flock(handle, LOCK_UN);
    close(handle);
    return true;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Take { granted, busy, core, failed };

// One attempt to take the lock on probe (opened on path) without waiting. core: the request
// is the core's to answer (the thread's own hold through the core, no file yet, or a file that
// is not a plain lock file of ours: the core makes it or refuses it in its own words). An
// exclusive request keeps probe's turnstile while it waits, as the core does, so that readers
// drain; queued tells whether probe holds it. A try (the rename's) takes no turn and counts
// the calling thread's own holds as busy too.
enum class Ask { wait, try_only };
Take take_on_probe(const char *path, int mode, drav::Fd &probe, bool &queued, Ask ask,
                   int *handle) {
    if (probe.get() < 0) {
        probe.reset(open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (probe.get() < 0) return errno == ENOENT ? Take::core : Take::failed;
    }
    struct stat file;
    if (fstat(probe.get(), &file) != 0) return Take::failed;
    if (!S_ISREG(file.st_mode) || file.st_uid != geteuid() || file.st_nlink > 1) return Take::core;
    const bool try_only = ask == Ask::try_only;
    if (held_by_this_thread(probe.get())) return try_only ? Take::busy : Take::core;
    if (try_only) {
        const std::lock_guard<std::mutex> guard(own_locks_mutex);
        for (const OwnLock &held : own_locks)
            if (held.thread == gettid() && held.dev == file.st_dev && held.ino == file.st_ino)
                return Take::busy;
    } else {
        switch (ask_own_hold(file, mode, handle)) {
            case Own::granted:
                return Take::granted;
            case Own::refused:
                return Take::busy;
            case Own::failed:
                return Take::failed;
            case Own::none:
                break;
        }
    }
    const bool exclusive = mode == CORE_LOCK_EXCLUSIVE;
    if (!try_only) {
        if (exclusive && !queued) queued = drav::take_turnstile(probe.get());
        if (exclusive ? !queued : drav::writer_waits(probe.get())) return Take::busy;
    }
    if (flock(probe.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK || errno == EINTR ? Take::busy : Take::failed;
    // A lock on a file no longer at the path locks nothing: look again at what is there now.
    struct stat now;
    if (lstat(path, &now) != 0 || !same_file(now, file)) {
        flock(probe.get(), LOCK_UN);
        if (queued) drav::leave_turnstile(probe.get());
        queued = false;
        probe.reset(-1);
        return Take::busy;
    }
    if (queued) drav::leave_turnstile(probe.get());
    queued = false;
    uint64_t description;
    {
        const std::lock_guard<std::mutex> guard(own_locks_mutex);
        description = ++last_description;
        if (!add_own_lock(probe.get(), description, file, mode)) {
            flock(probe.get(), LOCK_UN);
            RETENTION_ERR(CORE_ERR_NO_MEMORY);
            return Take::failed;
        }
    }
    *handle = probe.release();
    return Take::granted;
}

// Takes a later lock of a call within the call's time left: 1 held, 0 with CORE_ERR_BUSY when
// the time is gone. Goes to the core only where the core answers at once or makes the file.
int lock_within_time_left(const char *path, int mode, int *handle) {
    drav::Fd probe;
    bool queued = false;
    struct TurnstileLeft {
        const drav::Fd &probe;
        const bool &queued;
        ~TurnstileLeft() {
            if (queued && probe.get() >= 0) drav::leave_turnstile(probe.get());
        }
    } left_on_return{probe, queued};
    int64_t pause_us = drav::kFirstPauseUs;
    for (;;) {
        const bool was_queued = queued;
        switch (take_on_probe(path, mode, probe, queued, Ask::wait, handle)) {
            case Take::granted:
                return 1;
            case Take::core: {
                if (queued) drav::leave_turnstile(probe.get());
                queued = false;
                probe.reset(-1);
                const int locked = DLIBCFileLockByFile(path, mode, handle);
                if (locked != 0) note_own_handle(*handle);
                return locked;
            }
            case Take::failed:
                if (DLIBCErrGet() == 0) RETENTION_ERR(CORE_ERR_IO);
                return 0;
            case Take::busy:
                break;
        }
        if (queued && !was_queued) pause_us = drav::kFirstPauseUs;  // as in the core's wait
        const int64_t left = call.deadline - monotonic_ms();
        if (left <= 0) {
            errno = EWOULDBLOCK;
            RETENTION_ERR(CORE_ERR_BUSY);
            return 0;
        }
        drav::poll_pause(pause_us, left);
    }
}

// The path of the lock's file through the descriptor of its walked directory: the core's lock
// call, and the library's own, open and check the file by this path alone.
PathThrough lock_file_path(PairLock lock, const PairDir &dir) {
    return PathThrough(dir.fd(), lock_file_name(lock));
}

// A lock of the core's, listed as this thread's own.
Status core_lock(const char *path, int mode, int *handle) {
    if (DLIBCFileLockByFile(path, mode, handle) == 0) return Status::failed();
    note_own_handle(*handle);
    return Status::ok();
}

}  // namespace

namespace dravretention {

CallBound::CallBound() noexcept {
    if (call.depth++ == 0) {
        call.deadline = monotonic_ms() + CORE_LOCK_WAIT_MS;
        call.first_lock_asked = false;
    }
}

CallBound::~CallBound() {
    --call.depth;
}

const char *lock_file_name(PairLock lock) noexcept {
    return lock == PairLock::policy ? kPolicyRecord : kTimezoneRecord;
}

Status open_lock_dir(const PairName &pair, PairDir &dir) noexcept {
    return open_pair_dir(Tree::locks, pair, Walk::make, dir);
}

namespace {

Status take_lock(const char *path, int mode, int *handle) {
    if (call.depth > 0) {
        if (call.first_lock_asked)
            return lock_within_time_left(path, mode, handle) ? Status::ok() : Status::failed();
        call.first_lock_asked = true;
    }
    return core_lock(path, mode, handle);
}

bool is_lock_mode(int mode) {
    return mode == CORE_LOCK_SHARED || mode == CORE_LOCK_EXCLUSIVE;
}

}  // namespace

Status lock_pair(PairLock lock, const PairDir &dir, int mode, int *handle) noexcept {
    if (!handle || !is_lock_mode(mode)) return Status::error(CORE_ERR_BAD_ARGUMENT);
    const PathThrough path = lock_file_path(lock, dir);
    return failure_through(dir.fd(), take_lock(path.c_str(), mode, handle));
}

Status lock_pair(PairLock lock, const PairName &pair, int mode, int *handle) noexcept {
    if (!handle || !is_lock_mode(mode)) return Status::error(CORE_ERR_BAD_ARGUMENT);
    PairDir dir;
    RETENTION_TRY(open_lock_dir(pair, dir));
    return lock_pair(lock, dir, mode, handle);
}

Status try_lock_exclusive(PairLock lock, const PairDir &dir, int *handle) noexcept {
    if (!handle) return Status::error(CORE_ERR_BAD_ARGUMENT);
    const PathThrough path = lock_file_path(lock, dir);
    // Taken on a descriptor of our own without any wait: any holder counts, another process,
    // another thread of this one (flock locks of two open descriptions conflict within a process
    // too) or the calling thread itself. No file yet: nobody holds it, and the core makes it.
    drav::Fd probe;
    bool queued = false;
    switch (
        take_on_probe(path.c_str(), CORE_LOCK_EXCLUSIVE, probe, queued, Ask::try_only, handle)) {
        case Take::granted:
            return Status::ok();
        case Take::busy:
            return Status::error(CORE_ERR_BUSY);
        case Take::failed:
            return DLIBCErrGet() == 0 ? Status::error(CORE_ERR_IO) : Status::failed();
        case Take::core:
            break;
    }
    probe.reset(-1);
    return failure_through(dir.fd(), core_lock(path.c_str(), CORE_LOCK_EXCLUSIVE, handle));
}

int unlock_pair(int handle) noexcept {
    if (release_own_lock(handle)) return 0;
    const auto listed = std::find(own_handles.begin(), own_handles.end(), handle);
    if (listed != own_handles.end()) own_handles.erase(listed);
    return DLIBCFileUnlockByFile(handle);
}

}  // namespace dravretention
