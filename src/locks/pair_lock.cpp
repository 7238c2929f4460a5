// The policy and timezone locks of a pair (pair_lock.h): lock files in the pair's directory of
// the lock tree, opened and made only through the descriptor of the directory that the walk
// held to the rule (invariants 3 and 4 of tree/tree_layout.h), so that nobody but user 0 can
// plant a symlink or file on the way to a lock file.
#include "locks/pair_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/monotonic.h"
#include "base/retention_error.h"
#include "base/retention_guards.h"
#include "lock_protocol.h"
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

// Whether a handle that this thread took and has not given back names file.
bool held_by_this_thread(const struct stat &file) {
    for (int handle : own_handles) {
        struct stat held;
        if (fstat(handle, &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// The locks that the library takes itself, on a descriptor of its own, for the later locks of a
// call and for a rename's new name: asking the core would open a gap between "looks free" and
// "taken" in which another holder could come first and the core's own full wait would start
// afresh. Such a lock is the flock of its own open file description, taken by the protocol of
// lock_protocol.h, so it conflicts with the core's locks of every process and thread as theirs do
// with each other. A thread that asks again for a file it holds this way gets a duplicate of the
// descriptor (the same description: no conflict with itself); the lock is given up explicitly
// with the description's last handle, since a child forked meanwhile shares the description.
// Never handed to a caller: only calls inside the library take them.
struct OwnLock {
    int fd;
    uint64_t description;  // handles of one open file description share it
    dev_t dev;
    ino_t ino;
    int mode;
    pid_t thread;
    int claim_slot;  // the writer's claim that goes with the lock (lock_protocol.h)
};
// The table of own locks, and the descriptors of the waits in progress, under one mutex that the
// fork handlers hold across a fork: the child closes its copies of them all, without a release
// (the locks are the parent's), and starts with empty tables.
pthread_mutex_t own_locks_mutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<OwnLock> own_locks;  // guarded by own_locks_mutex
uint64_t last_description = 0;   // likewise
constinit drav::lock::Descriptors descriptors{&own_locks_mutex};

class OwnLocksGuard {
public:
    OwnLocksGuard() { pthread_mutex_lock(&own_locks_mutex); }
    ~OwnLocksGuard() { pthread_mutex_unlock(&own_locks_mutex); }
    OwnLocksGuard(const OwnLocksGuard &) = delete;
    OwnLocksGuard &operator=(const OwnLocksGuard &) = delete;
};

void before_fork() {
    pthread_mutex_lock(&own_locks_mutex);
}
void after_fork_parent() {
    pthread_mutex_unlock(&own_locks_mutex);
}
void after_fork_child() {
    for (const OwnLock &held : own_locks) close(held.fd);
    own_locks.clear();
    descriptors.close_all_in_child();
    // The forking thread's: its handles were the parent's, and the core's own fork handler has
    // closed them; a call it is inside of starts its bound afresh in the child.
    own_handles.clear();
    drav::lock::forget_thread_id();
    if (call.depth > 0) {
        call.deadline = monotonic_ms() + CORE_LOCK_WAIT_MS;
        call.first_lock_asked = false;
    }
    pthread_mutex_unlock(&own_locks_mutex);
}

[[maybe_unused]] const int fork_handlers_registered =
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);

enum class Own { none, granted, refused, failed };

// Answers a thread's own hold of the file at once, as the core does: any lock on an exclusive
// hold, a shared one on a shared hold; an exclusive lock on a shared hold is refused. A try
// (ask_only) answers every own hold with refused.
Own ask_own_hold(const struct stat &file, int mode, bool ask_only, int *handle) {
    const OwnLocksGuard guard;
    const pid_t self = drav::lock::thread_id();
    for (const OwnLock &held : own_locks) {
        if (held.thread != self || held.dev != file.st_dev || held.ino != file.st_ino) continue;
        if (ask_only || (mode == CORE_LOCK_EXCLUSIVE && held.mode == CORE_LOCK_SHARED)) {
            errno = EWOULDBLOCK;
            RETENTION_ERR(CORE_ERR_BUSY);
            return Own::refused;
        }
        const int copy = fcntl(held.fd, F_DUPFD_CLOEXEC, 0);
        OwnLock duplicate = held;
        duplicate.fd = copy;
        try {
            if (copy >= 0) own_locks.push_back(duplicate);
        } catch (...) {
            close(copy);
            RETENTION_ERR(CORE_ERR_NO_MEMORY);
            return Own::failed;
        }
        if (copy < 0) {
            RETENTION_ERR(CORE_ERR_IO);
            return Own::failed;
        }
        *handle = copy;
        return Own::granted;
    }
    return Own::none;
}

// Moves probe, just locked, from the waits to the own locks; false (still locked) for want of
// memory.
bool add_own_lock(int probe, const struct stat &file, int mode, int claim_slot) {
    const OwnLocksGuard guard;
    try {
        own_locks.push_back(OwnLock{probe, ++last_description, file.st_dev, file.st_ino, mode,
                                    drav::lock::thread_id(), claim_slot});
    } catch (...) {
        return false;
    }
    descriptors.forget_locked(probe);
    return true;
}

// Releases handle when it is an own lock (true); false when it is not one of them.
bool release_own_lock(int handle) {
    const OwnLocksGuard guard;
    const auto held = std::find_if(own_locks.begin(), own_locks.end(),
                                   [handle](const OwnLock &lock) { return lock.fd == handle; });
    if (held == own_locks.end()) return false;
    const OwnLock released = *held;
    own_locks.erase(held);
    const bool last = std::none_of(own_locks.begin(), own_locks.end(), [&](const OwnLock &lock) {
        return lock.description == released.description;
    });
    if (last)
        drav::lock::release(handle, released.mode == CORE_LOCK_EXCLUSIVE, released.claim_slot);
    close(handle);
    return true;
}

// How a lock of the library's own waits: for the time left to the call, or (a rename's new
// name) as a try that gives up at once to a writer and to the thread's own holds, and after a
// slice of waiting for readers.
enum class Ask { wait, try_only };

// The slice that a rename waits for the readers of its new name before it gives everything back
// and tries again (pair_moves.cpp), holding the old name's locks meanwhile: two precedence
// windows of its claim and the rest between them, so that a crowd of readers that the first
// window could not drain (a loaded machine) drains in the second.
constexpr int64_t kRenameSliceNs = 3 * drav::lock::kPrecedenceNs;

// What lock_own does with the lock file at the path.
enum class Probe { open, to_core, failed };

// Opens the lock file at path for a lock of the library's own, into *probe, unless the core is
// to answer: no file yet (the core makes it), a file that is not a plain lock file of ours (the
// core refuses it in its own words), or the thread's own hold through the core (the core answers
// it at once; a try counts it as busy, failed).
Probe open_probe(const char *path, bool try_only, int *probe, struct stat *file) {
    *probe = descriptors.open(
        [path] { return open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (*probe < 0) {
        if (errno == ENOENT) return Probe::to_core;
        RETENTION_ERR(errno == ENOMEM ? CORE_ERR_NO_MEMORY : CORE_ERR_IO);
        return Probe::failed;
    }
    Probe answer = Probe::open;
    if (fstat(*probe, file) != 0) {
        RETENTION_ERR(CORE_ERR_IO);
        answer = Probe::failed;
    } else if (!S_ISREG(file->st_mode) || file->st_uid != geteuid() || file->st_nlink > 1) {
        answer = Probe::to_core;
    } else if (held_by_this_thread(*file)) {
        if (try_only) {
            errno = EWOULDBLOCK;
            RETENTION_ERR(CORE_ERR_BUSY);
        }
        answer = try_only ? Probe::failed : Probe::to_core;
    }
    if (answer != Probe::open) descriptors.close(*probe);
    return answer;
}

// Takes the lock on probe, opened on path: 1 held (probe is the handle), 0 refused with the error
// recorded, -1 when the file at the path is another one now (probe is closed either way but on
// success).
int take_on_probe(int probe, const char *path, const struct stat &file, int mode, bool try_only,
                  int *handle) {
    switch (ask_own_hold(file, mode, try_only, handle)) {
        case Own::granted:
            descriptors.close(probe);
            return 1;
        case Own::refused:
        case Own::failed:
            descriptors.close(probe);
            return 0;
        case Own::none:
            break;
    }
    const bool exclusive = mode == CORE_LOCK_EXCLUSIVE;
    drav::lock::Request request{path, &file, exclusive, call.deadline * drav::lock::kMsNs};
    if (try_only) {
        request.yield_to_writers = true;
        request.slice_ns = kRenameSliceNs;
    }
    drav::lock::Outcome outcome;
    int claim_slot;
    {
        drav::lock::Acquire acquire(probe, request, descriptors);
        outcome = acquire.run();
        claim_slot = acquire.claim_slot();
    }
    if (outcome == drav::lock::Outcome::granted && add_own_lock(probe, file, mode, claim_slot)) {
        *handle = probe;
        return 1;
    }
    if (outcome == drav::lock::Outcome::granted) drav::lock::release(probe, exclusive, claim_slot);
    descriptors.close(probe);
    switch (outcome) {
        case drav::lock::Outcome::granted:
            RETENTION_ERR(CORE_ERR_NO_MEMORY);
            return 0;
        case drav::lock::Outcome::moved:
            return -1;
        case drav::lock::Outcome::busy:
        case drav::lock::Outcome::writer_holds:
            errno = EWOULDBLOCK;
            RETENTION_ERR(CORE_ERR_BUSY);
            return 0;
        case drav::lock::Outcome::failed:
            break;
    }
    RETENTION_ERR(CORE_ERR_IO);
    return 0;
}

// Takes a lock of the library's own within the call's time left: 1 held; 0 with CORE_ERR_BUSY
// when the time is gone or a try finds a writer, with the error recorded otherwise. Goes to the
// core only where the core answers at once or makes the file (open_probe).
int lock_own(const char *path, int mode, Ask ask, int *handle) {
    const bool try_only = ask == Ask::try_only;
    for (;;) {
        int probe;
        struct stat file {};
        switch (open_probe(path, try_only, &probe, &file)) {
            case Probe::failed:
                return 0;
            case Probe::to_core: {
                const int locked = DLIBCFileLockByFile(path, mode, handle);
                if (locked != 0) note_own_handle(*handle);
                return locked;
            }
            case Probe::open:
                break;
        }
        const int taken = take_on_probe(probe, path, file, mode, try_only, handle);
        // A lock on a file no longer at the path locks nothing: wait for the one there now.
        if (taken >= 0) return taken;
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
            return lock_own(path, mode, Ask::wait, handle) ? Status::ok() : Status::failed();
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
    // Taken on a descriptor of our own: any holder counts, another process, another thread of
    // this one (flock locks of two open descriptions conflict within a process too) or the
    // calling thread itself. No file yet: nobody holds it, and the core makes it. Within the
    // bound of the call it is part of (a rename's), else of its own.
    const CallBound bound;
    const bool taken = lock_own(path.c_str(), CORE_LOCK_EXCLUSIVE, Ask::try_only, handle) != 0;
    return failure_through(dir.fd(), taken ? Status::ok() : Status::failed());
}

bool held_by_calling_thread(PairLock lock, const PairDir &dir) noexcept {
    const PathThrough path = lock_file_path(lock, dir);
    struct stat file {};
    return lstat(path.c_str(), &file) == 0 && held_by_this_thread(file);
}

int unlock_pair(int handle) noexcept {
    if (release_own_lock(handle)) return 0;
    const auto listed = std::find(own_handles.begin(), own_handles.end(), handle);
    if (listed != own_handles.end()) own_handles.erase(listed);
    return DLIBCFileUnlockByFile(handle);
}

}  // namespace dravretention
