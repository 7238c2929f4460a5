// File locks between processes and between threads, with a bounded wait. A lock is the flock of
// an open file description of the lock file; the handle is a descriptor of it. How a request
// waits and in which order requests get the lock is the protocol of lock_protocol.h.
//
// Each thread takes its locks on descriptions of its own, so that a request of another thread
// conflicts with a hold as one of another process does and waits the same way. The registry
// keeps every lock this process holds: a thread that asks again for a lock it holds is answered
// at once from there (it must not queue behind itself), with a duplicate of its descriptor.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "core_private.h"
#include "lock_protocol.h"

namespace {

// One locked file description of a thread of this process: the file, the mode of its flock,
// the writer's claim that goes with it (lock_protocol.h), and every handle given out for it, the
// first the descriptor that was locked and the others duplicates of it.
struct Hold {
    dev_t dev;
    ino_t ino;
    int mode;
    pid_t thread;
    int claim_slot;
    std::vector<int> handles;
};

// The library starts no threads, but its callers may, so the registry has a mutex. It also keeps
// the descriptors of the waits in progress. Locks belong to the process that took them: a forked
// child inherits the descriptors, which share the parent's open file descriptions and so its
// flocks, so the child closes its copies of all of them and starts with empty tables. Otherwise
// it would be "granted" locks that the parent holds, could release them, and would keep them
// (and a waiting parent's claims) alive after the parent let them go or ended.
pthread_mutex_t registry_mutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<Hold> *registry = nullptr;  // allocated on first use, never freed
constinit drav::lock::Descriptors descriptors{&registry_mutex};

void before_fork() {
    pthread_mutex_lock(&registry_mutex);
}
void after_fork_parent() {
    pthread_mutex_unlock(&registry_mutex);
}
void after_fork_child() {
    // Closed without a release: the flocks and claims are the parent's.
    if (registry) {
        for (const Hold &hold : *registry)
            for (int fd : hold.handles) close(fd);
        registry->clear();
    }
    descriptors.close_all_in_child();
    drav::lock::forget_thread_id();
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

// Why the lock file open at fd may not be used, an errno value, or 0; *st its status. The file
// is refused unless it is a regular file of ours with a single link; its mode is forced to
// 0600, so that no other user can open it and take a lock that would block ours. A file with
// further links is refused because the mode change would reach whatever else those links name.
int lock_file_refusal(int fd, struct stat *st) {
    if (fstat(fd, st) != 0) return errno;
    if (!S_ISREG(st->st_mode)) return EINVAL;
    if (st->st_uid != geteuid() || st->st_nlink > 1) return EPERM;
    if ((st->st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) return errno;
    return 0;
}

// Opens the lock file, creating it when missing, as lock_file_refusal allows. -1 with the
// error recorded.
int open_lock_file(const char *path, struct stat *st) {
    int fd;
    do {
        fd = descriptors.open([path] {
            return open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                        0600);
        });
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        CORE_ERR(errno == ENOMEM ? CORE_ERR_NO_MEMORY : CORE_ERR_IO);
        return -1;
    }
    if (const int refusal = lock_file_refusal(fd, st); refusal != 0) {
        descriptors.close(fd);
        errno = refusal;
        CORE_ERR(CORE_ERR_IO);
        return -1;
    }
    return fd;
}

enum class Own { none, granted, refused, failed };

// Answers the calling thread's own hold of the file at once: any lock on an exclusive hold, a
// shared one on a shared hold, each with a handle of its own. A shared hold cannot become
// exclusive without releasing it, so an exclusive request on it is refused.
Own answer_own_hold(const struct stat &st, int mode, int *handle) {
    RegistryLock guard;
    if (!registry) return Own::none;
    const pid_t self = drav::lock::thread_id();
    for (Hold &hold : *registry) {
        if (hold.thread != self || hold.dev != st.st_dev || hold.ino != st.st_ino) continue;
        if (mode == CORE_LOCK_EXCLUSIVE && hold.mode == CORE_LOCK_SHARED) {
            errno = EWOULDBLOCK;
            CORE_ERR(CORE_ERR_BUSY);
            return Own::refused;
        }
        try {
            hold.handles.reserve(hold.handles.size() + 1);
        } catch (const std::bad_alloc &) {
            CORE_ERR(CORE_ERR_NO_MEMORY);
            return Own::failed;
        }
        const int copy = fcntl(hold.handles.front(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            CORE_ERR(CORE_ERR_IO);
            return Own::failed;
        }
        hold.handles.push_back(copy);
        *handle = copy;
        return Own::granted;
    }
    return Own::none;
}

// Moves fd, just locked, from the waits to the registry; false (still locked) for want of memory.
bool register_hold(int fd, const struct stat &st, int mode, int claim_slot) {
    RegistryLock guard;
    try {
        if (!registry) registry = new std::vector<Hold>;
        Hold hold{st.st_dev, st.st_ino, mode, drav::lock::thread_id(), claim_slot, {}};
        hold.handles.push_back(fd);
        registry->push_back(std::move(hold));
    } catch (const std::bad_alloc &) {
        return false;
    }
    descriptors.forget_locked(fd);
    return true;
}

int lock_file(const char *path, int mode, int *handle) {
    if (!path || !handle || (mode != CORE_LOCK_SHARED && mode != CORE_LOCK_EXCLUSIVE)) {
        CORE_ERR(CORE_ERR_BAD_ARGUMENT);
        return 0;
    }
    const int64_t deadline = drav::lock::now_ns() + CORE_LOCK_WAIT_MS * drav::lock::kMsNs;
    const bool exclusive = mode == CORE_LOCK_EXCLUSIVE;
    for (;;) {
        struct stat st;
        const int fd = open_lock_file(path, &st);
        if (fd < 0) return 0;
        switch (answer_own_hold(st, mode, handle)) {
            case Own::granted:
                descriptors.close(fd);
                return 1;
            case Own::refused:
            case Own::failed:
                descriptors.close(fd);
                return 0;
            case Own::none:
                break;
        }
        drav::lock::Outcome outcome;
        int claim_slot = -1;
        {
            const drav::lock::Request request{path, &st, exclusive, deadline};
            drav::lock::Acquire acquire(fd, request, descriptors);
            outcome = acquire.run();
            claim_slot = acquire.claim_slot();
        }
        switch (outcome) {
            case drav::lock::Outcome::granted:
                if (register_hold(fd, st, mode, claim_slot)) {
                    *handle = fd;
                    return 1;
                }
                drav::lock::release(fd, exclusive, claim_slot);
                descriptors.close(fd);
                CORE_ERR(CORE_ERR_NO_MEMORY);
                return 0;
            case drav::lock::Outcome::moved:
                // The holder we waited for may hold a file that is no longer at the path; the
                // file now there is the one to wait for.
                descriptors.close(fd);
                continue;
            case drav::lock::Outcome::busy:
            case drav::lock::Outcome::writer_holds:
                descriptors.close(fd);
                errno = EWOULDBLOCK;
                CORE_ERR(CORE_ERR_BUSY);
                return 0;
            case drav::lock::Outcome::failed:
                descriptors.close(fd);
                CORE_ERR(CORE_ERR_IO);
                return 0;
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
            auto it = std::find(hold->handles.begin(), hold->handles.end(), handle);
            if (it == hold->handles.end()) continue;
            hold->handles.erase(it);
            // The last handle of the description releases the lock (explicitly: a child forked
            // meanwhile still shares the description, and a plain close would leave the file
            // locked for as long as that child keeps its copy).
            if (hold->handles.empty()) {
                drav::lock::release(handle, hold->mode == CORE_LOCK_EXCLUSIVE, hold->claim_slot);
                registry->erase(hold);
            }
            close(handle);
            return 0;
        }
    }
    CORE_ERR(CORE_ERR_BAD_ARGUMENT);
    return -1;
}
