// File locks between processes and between threads, with a bounded wait. A lock is an flock on
// an open file description; the handle is the descriptor. Every lock this process holds is
// kept in a registry: a thread that asks again for a lock it holds is answered at once from
// there (it must not queue behind itself), while a conflicting request from another thread
// waits for the holder, as one from another process would.
//
// Writers are not starved by a crowd of readers: a shared flock never stops being held while
// readers overlap, so a writer that waits first takes the file's turnstile (lock_turnstile.h)
// and keeps it until its flock is granted. A new shared request that finds the turnstile taken
// by another open file description waits like a conflicting one; readers only look at it, so
// they never compete with a writer for it. Writers queue on it among themselves. A dead
// writer's turnstile goes with its descriptors.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "core_private.h"
#include "lock_turnstile.h"

namespace {

using drav::leave_turnstile;
using drav::take_turnstile;
using drav::writer_waits;

// One handle given out, and the thread it was given to.
struct Handle {
    int fd;
    pid_t thread;
};

// One locked file of this process: the file's identity, the mode its flock was taken in, and
// every handle given out for it. All handles share one open file description (they are dups),
// so they share the flock.
struct Hold {
    dev_t dev;
    ino_t ino;
    int mode;
    std::vector<Handle> handles;

    bool held_by(pid_t thread) const {
        for (const Handle &h : handles)
            if (h.thread == thread) return true;
        return false;
    }
};

// A thread of this process that waits for an exclusive lock on a file that other threads hold:
// further shared requests from threads that do not hold the file wait behind it, so that a
// stream of readers cannot keep a writer out until its bound.
struct Waiter {
    dev_t dev;
    ino_t ino;
};

// The library starts no threads, but its callers may, so the registry has a mutex, and a
// condition on which threads wait for another thread's hold to go.
// Locks belong to the process that took them. A forked child inherits the descriptors, which
// share the parent's open file descriptions and so the parent's flocks: the child closes its
// copies and starts with an empty registry. Otherwise the child would be "granted" locks that
// the parent holds, could release them, and would keep them alive after the parent ends.
pthread_mutex_t registry_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t registry_changed = PTHREAD_COND_INITIALIZER;
std::vector<Hold> *registry = nullptr;             // allocated on first use, never freed
std::vector<Waiter> *exclusive_waiters = nullptr;  // likewise

void before_fork() {
    pthread_mutex_lock(&registry_mutex);
}
void after_fork_parent() {
    pthread_mutex_unlock(&registry_mutex);
}
void after_fork_child() {
    if (registry) {
        for (const Hold &hold : *registry)
            for (const Handle &h : hold.handles) close(h.fd);
        registry->clear();
    }
    // The threads that waited are not in the child.
    if (exclusive_waiters) exclusive_waiters->clear();
    pthread_cond_init(&registry_changed, nullptr);
    pthread_mutex_unlock(&registry_mutex);
}

[[maybe_unused]] const int fork_handlers_registered =
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);

class RegistryLock {
public:
    RegistryLock() { pthread_mutex_lock(&registry_mutex); }
    ~RegistryLock() { pthread_mutex_unlock(&registry_mutex); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
};

Hold *find_by_file(dev_t dev, ino_t ino) {
    if (!registry) return nullptr;
    for (Hold &hold : *registry)
        if (hold.dev == dev && hold.ino == ino) return &hold;
    return nullptr;
}

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void close_keeping_errno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

// Opens the lock file, creating it when missing. The file is refused unless it is a regular
// file of ours with a single link; its mode is forced to 0600, so that no other user can open
// it and take a lock that would block ours. A file with further links is refused because the
// mode change would reach whatever else those links name. -1 with the error recorded.
int open_lock_file(const char *path, struct stat *st) {
    int fd;
    do {
        fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        CORE_ERR(CORE_ERR_IO);
        return -1;
    }
    if (fstat(fd, st) != 0) {
        close_keeping_errno(fd);
        CORE_ERR(CORE_ERR_IO);
        return -1;
    }
    int refusal = 0;
    if (!S_ISREG(st->st_mode))
        refusal = EINVAL;
    else if (st->st_uid != geteuid() || st->st_nlink > 1)
        refusal = EPERM;
    if (refusal == 0 && (st->st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) refusal = errno;
    if (refusal != 0) {
        close(fd);
        errno = refusal;
        CORE_ERR(CORE_ERR_IO);
        return -1;
    }
    return fd;
}

// True when path still names the file open on fd: the file may have been removed or replaced
// between our open and our flock, and a lock on a file no longer at the path locks nothing
// that the next process to open the path will see.
bool still_at_path(const char *path, const struct stat &opened) {
    struct stat now;
    return lstat(path, &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
}

bool exclusive_waiter_on(dev_t dev, ino_t ino) {
    if (!exclusive_waiters) return false;
    for (const Waiter &w : *exclusive_waiters)
        if (w.dev == dev && w.ino == ino) return true;
    return false;
}

struct timespec monotonic_at(int64_t ms) {
    return {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

// Waits, with the registry mutex held, until a hold of this process changes or the deadline
// passes. A waiter for an exclusive lock is registered meanwhile (see Waiter).
void wait_for_other_threads(const struct stat &st, int mode, int64_t deadline) {
    bool registered = false;
    if (mode == CORE_LOCK_EXCLUSIVE) {
        try {
            if (!exclusive_waiters) exclusive_waiters = new std::vector<Waiter>;
            exclusive_waiters->push_back(Waiter{st.st_dev, st.st_ino});
            registered = true;
        } catch (const std::bad_alloc &) {
            // Without the entry the wait is only less fair.
        }
    }
    const struct timespec until = monotonic_at(deadline);
    pthread_cond_clockwait(&registry_changed, &registry_mutex, CLOCK_MONOTONIC, &until);
    if (registered) {
        for (auto w = exclusive_waiters->begin(); w != exclusive_waiters->end(); ++w) {
            if (w->dev == st.st_dev && w->ino == st.st_ino) {
                exclusive_waiters->erase(w);
                break;
            }
        }
    }
}

enum class Attempt { granted, refused, wait, retry, reopen, failed };

// One attempt under the registry mutex. On granted *handle is set and fd is consumed. When
// another thread of this process holds the file in a conflicting mode, the attempt waits for
// a change of the registry (until the deadline) and asks for a new attempt. An exclusive
// request holds the turnstile on fd from its first attempt that gets it until it is granted.
// queued tells whether fd holds the turnstile.
Attempt try_lock(const char *path, int fd, const struct stat &st, int mode, int64_t deadline,
                 int *handle, bool &queued) {
    RegistryLock guard;
    const pid_t self = gettid();
    Hold *hold = find_by_file(st.st_dev, st.st_ino);
    if (!(hold && hold->held_by(self))) {
        if (mode == CORE_LOCK_EXCLUSIVE && !queued) queued = take_turnstile(fd);
        if (mode == CORE_LOCK_EXCLUSIVE ? !queued : writer_waits(fd)) return Attempt::wait;
    }
    if (hold) {
        if (hold->held_by(self)) {
            // This thread holds it: answer at once. A shared hold cannot become exclusive
            // without releasing it, so an exclusive request on it is refused.
            if (mode == CORE_LOCK_EXCLUSIVE && hold->mode == CORE_LOCK_SHARED) {
                errno = EWOULDBLOCK;
                CORE_ERR(CORE_ERR_BUSY);
                return Attempt::refused;
            }
        } else if (mode == CORE_LOCK_EXCLUSIVE || hold->mode == CORE_LOCK_EXCLUSIVE ||
                   exclusive_waiter_on(st.st_dev, st.st_ino)) {
            // Held by other threads in a mode that conflicts: wait like another process.
            wait_for_other_threads(st, mode, deadline);
            return Attempt::retry;
        }
        // Joins the hold: a lock of this thread's again, or shared beside other threads'.
        try {
            hold->handles.reserve(hold->handles.size() + 1);
        } catch (const std::bad_alloc &) {
            CORE_ERR(CORE_ERR_NO_MEMORY);
            return Attempt::failed;
        }
        int dup_fd = fcntl(hold->handles.front().fd, F_DUPFD_CLOEXEC, 0);
        if (dup_fd < 0) {
            CORE_ERR(CORE_ERR_IO);
            return Attempt::failed;
        }
        hold->handles.push_back(Handle{dup_fd, self});
        close(fd);
        *handle = dup_fd;
        return Attempt::granted;
    }

    try {
        if (!registry) registry = new std::vector<Hold>;
        registry->reserve(registry->size() + 1);
        std::vector<Handle> handles;
        handles.reserve(1);
        handles.push_back(Handle{fd, self});
        if (flock(fd, (mode == CORE_LOCK_EXCLUSIVE ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) return Attempt::wait;
            CORE_ERR(CORE_ERR_IO);
            return Attempt::failed;
        }
        if (!still_at_path(path, st)) return Attempt::reopen;  // closing fd drops the flock
        registry->push_back(Hold{st.st_dev, st.st_ino, mode, std::move(handles)});
    } catch (const std::bad_alloc &) {
        CORE_ERR(CORE_ERR_NO_MEMORY);
        return Attempt::failed;
    }
    if (queued) leave_turnstile(fd);
    queued = false;
    *handle = fd;
    return Attempt::granted;
}

int lock_file(const char *path, int mode, int *handle) {
    if (!path || !handle || (mode != CORE_LOCK_SHARED && mode != CORE_LOCK_EXCLUSIVE)) {
        CORE_ERR(CORE_ERR_BAD_ARGUMENT);
        return 0;
    }
    // The wait for another process polls with a non-blocking flock rather than blocking in the
    // kernel, so that it can end at the bound and re-check the file's identity (pauses:
    // drav::poll_pause).
    const int64_t deadline = now_ms() + CORE_LOCK_WAIT_MS;
    int64_t pause_us = drav::kFirstPauseUs;
    int fd = -1;
    bool queued = false;  // fd holds the turnstile
    struct stat st;
    // A descriptor given up unlocks its turnstile first (see leave_turnstile).
    auto give_up = [&queued](int waiting_fd) {
        const int saved = errno;
        if (queued) leave_turnstile(waiting_fd);
        queued = false;
        close(waiting_fd);
        errno = saved;
    };
    for (;;) {
        if (fd < 0) {
            fd = open_lock_file(path, &st);
            if (fd < 0) return 0;
        }
        bool pause_first = true;
        const bool was_queued = queued;
        const Attempt attempt = try_lock(path, fd, st, mode, deadline, handle, queued);
        // A writer that has just come to the head of the queue waits only for the holds already
        // granted, which usually end within one record operation: its pauses start short again.
        if (queued && !was_queued) pause_us = drav::kFirstPauseUs;
        switch (attempt) {
            case Attempt::granted:
                return 1;
            case Attempt::refused:
            case Attempt::failed:
                give_up(fd);
                return 0;
            case Attempt::reopen:
                give_up(fd);
                fd = -1;
                break;
            case Attempt::retry:
                pause_first = false;
                break;
            case Attempt::wait:
                break;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0) {
            if (fd >= 0) give_up(fd);
            errno = EWOULDBLOCK;
            CORE_ERR(CORE_ERR_BUSY);
            return 0;
        }
        if (pause_first) {
            drav::poll_pause(pause_us, left);
        }
        // The holder we wait for may hold a file that is no longer at the path; the file now
        // there is the one to wait for.
        if (fd >= 0 && !still_at_path(path, st)) {
            give_up(fd);
            fd = -1;
        }
    }
}

}  // namespace

extern "C" int DLIBCFileLockByFile(const char *path, int mode, int *handle) noexcept {
    return lock_file(path, mode, handle);
}

extern "C" int DLIBCFileUnlockByFile(int handle) noexcept {
    RegistryLock guard;
    if (registry) {
        for (auto hold = registry->begin(); hold != registry->end(); ++hold) {
            auto it = std::find_if(hold->handles.begin(), hold->handles.end(),
                                   [handle](const Handle &h) { return h.fd == handle; });
            if (it == hold->handles.end()) continue;
            hold->handles.erase(it);
            // The last handle of this process releases the flock explicitly: a child forked
            // meanwhile still shares the open file description, and a plain close would leave
            // the file locked for as long as that child keeps its copy.
            if (hold->handles.empty()) {
                flock(handle, LOCK_UN);
                registry->erase(hold);
            }
            close(handle);
            // Threads waiting for this hold look again.
            pthread_cond_broadcast(&registry_changed);
            return 0;
        }
    }
    CORE_ERR(CORE_ERR_BAD_ARGUMENT);
    return -1;
}
