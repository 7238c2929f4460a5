// Renaming and removing a pair's store directory. Both hold both locks of each pair they
// touch, taken in the lock order of locks/lock_order.h through one walk of the lock tree per
// pair; the directory itself changes by the store's invariants 8 and 9 (store_layout.h).
#include "store/pair_moves.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <random>
#include <string>

#include "base/monotonic.h"
#include "base/retention_error.h"
#include "base/retention_guards.h"
#include "locks/lock_order.h"
#include "store/store_names.h"
#include "store/store_sweeps.h"
#include "tree/tree_layout.h"
#include "tree/tree_walk.h"

namespace dravretention {

namespace {

// Renames the pair's store directory; the caller holds all four locks.
Status rename_pair_dir(const PairName &from, const PairName &to) {
    const char *oldName = from.name();
    const char *newName = to.name();
    // Everything goes through the prefix directory's descriptor, and the old name must be a
    // directory, not a symlink: renaming a link would hand the new name someone else's files.
    // Nothing is created first: a missing prefix or old directory, or a new directory that is
    // not empty, makes the rename fail with errno set.
    Fd prefix_dir(open_prefix_dir(from.prefix()));
    if (prefix_dir.get() < 0) return Status::failed();
    clear_dead_removals(prefix_dir.get(), oldName);
    clear_dead_removals(prefix_dir.get(), newName);
    {
        Fd old_dir(open_subdir(prefix_dir.get(), oldName));
        if (old_dir.get() < 0) return Status::failed();
        clear_dead_temporaries(old_dir.get());
        // A new directory that holds nothing but a killed writer's leftovers counts as empty.
        Fd new_dir(
            openat(prefix_dir.get(), newName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (new_dir.get() >= 0) clear_dead_temporaries(new_dir.get());
    }
    if (renameat(prefix_dir.get(), oldName, prefix_dir.get(), newName) != 0) {
        name_link_refusal(prefix_dir.get(), newName);
        return Status::failed();
    }
    // Until the prefix directory is synced a power cut may bring back the old name.
    return fsync(prefix_dir.get()) == 0 ? Status::ok() : Status::failed();
}

// An attempt at a rename: done with its status, or busy when one of the new name's locks was
// held by someone else.
struct Attempt {
    bool busy;
    Status status;
};

// The lock-tree directories of the two pairs of a rename, walked once for all its attempts.
struct RenameLockDirs {
    PairDir from;
    PairDir to;
};

// One attempt at a rename: the old name's locks with the bounded wait, then the new name's
// with try_lock_exclusive. Every lock taken is given back, in the order taken, before this
// returns.
Attempt try_rename(const PairName &from, const PairName &to, const RenameLockDirs &dirs) {
    PairLocks<2> locks;
    for (PairLock lock : kPairLockOrder) {
        const Status status = lock_pair(lock, dirs.from, CORE_LOCK_EXCLUSIVE, locks.slot(0, lock));
        if (!status.is_ok()) return {false, status};
    }
    for (PairLock lock : kPairLockOrder) {
        int *handle = locks.slot(1, lock);
        // Onto itself, or onto a name whose lock the calling thread holds: its own lock,
        // answered at once as every lock is (granted again on an exclusive hold, refused on a
        // shared one), and no other rename's, so a refusal is final rather than tried again.
        if (std::strcmp(from.name(), to.name()) == 0 || held_by_calling_thread(lock, dirs.to)) {
            const Status status = lock_pair(lock, dirs.to, CORE_LOCK_EXCLUSIVE, handle);
            if (!status.is_ok()) return {false, status};
            continue;
        }
        const Status status = try_lock_exclusive(lock, dirs.to, handle);
        if (!status.is_ok()) return {status.error_code() == CORE_ERR_BUSY, status};
    }
    return {false, rename_pair_dir(from, to)};
}

// Waits a short random time before the next attempt (so that two renames in opposite
// directions fall out of step), growing with each attempt, never past the time left.
void pause_before_retry(int64_t left, int64_t &pause_limit) {
    thread_local std::minstd_rand random(static_cast<unsigned>(monotonic_ms()) ^
                                         static_cast<unsigned>(gettid()) * 2654435761U);
    const int64_t pause = std::min<int64_t>(
        left, 1 + static_cast<int64_t>(random() % static_cast<unsigned>(pause_limit)));
    const struct timespec ts = {0, static_cast<long>(pause) * 1000000};
    nanosleep(&ts, nullptr);
    pause_limit = std::min<int64_t>(pause_limit * 2, 50);
}

}  // namespace

Status rename_pair(const PairName &from, const PairName &to) noexcept {
    RenameLockDirs dirs;
    RETENTION_TRY(open_lock_dir(from, dirs.from));
    RETENTION_TRY(open_lock_dir(to, dirs.to));
    // A rename in the other direction takes the same two pairs' locks the other way round; so
    // that the two never wait for each other, the new name's locks are never waited for while a
    // writer holds them, and their readers only for a slice (try_lock_exclusive): when one is
    // busy, everything is given back and the rename starts again after a short pause, for at
    // most CORE_LOCK_WAIT_MS in all: every attempt's waits share the call's time.
    const CallBound bound;
    const int64_t deadline = monotonic_ms() + CORE_LOCK_WAIT_MS;
    int64_t pause_limit = 2;
    for (;;) {
        Attempt attempt = try_rename(from, to, dirs);
        if (!attempt.busy) return attempt.status;
        const int64_t left = deadline - monotonic_ms();
        if (left <= 0) return Status::error_errno(CORE_ERR_BUSY, EWOULDBLOCK);
        pause_before_retry(left, pause_limit);
        // The busy lock of this attempt is not the reason of a later failure.
        RETENTION_ERR(0);
    }
}

namespace {

// The steps of a remove after its directory took the removal name: errno keeps the reason of
// the first step that failed.
class Steps {
public:
    void step(bool done) {
        if (!done && first_errno_ == 0) first_errno_ = errno;
    }
    Status status() const {
        if (first_errno_ == 0) return Status::ok();
        errno = first_errno_;
        return Status::failed();
    }

private:
    int first_errno_ = 0;
};

// Empties and removes the pair's directory, now under the removal name hidden. The policy
// record must be there; a pair with only a timezone is still cleared away, but reported as a
// failure.
Status clear_removed_pair(int prefix_dir, int pair_dir, const char *name, const char *hidden) {
    Steps steps;
    // Until the prefix directory is synced a power cut may bring the pair back, whole.
    steps.step(fsync(prefix_dir) == 0);
    steps.step(unlinkat(pair_dir, kPolicyRecord, 0) == 0);
    steps.step(unlinkat(pair_dir, kTimezoneRecord, 0) == 0 || errno == ENOENT);
    clear_dead_temporaries(pair_dir);
    if (unlinkat(prefix_dir, hidden, AT_REMOVEDIR) != 0) {
        steps.step(false);
        // A directory that holds files of someone else's stays, under its own name again, with
        // the records' unlinks synced.
        steps.step(fsync(pair_dir) == 0);
        steps.step(renameat(prefix_dir, hidden, prefix_dir, name) == 0);
    }
    steps.step(fsync(prefix_dir) == 0);
    return steps.status();
}

// renameat within dir that never replaces what stands at to (RENAME_NOREPLACE; on a file
// system or kernel without it, a look just before): -1 with EEXIST when something does.
int rename_no_replace(int dir, const char *from, const char *to) {
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return errno == ENOENT ? renameat(dir, from, dir, to) : -1;
}

// Moves the pair's directory to the first of its removal names where nothing stands, else to
// a random one, into hidden. Never onto something that stands there: that is a live remover's
// directory (a dead one's was just cleared), or one that holds someone else's files.
Status take_removal_name(int prefix_dir, const char *name, std::string &hidden) {
    try {
        const std::array<std::string, 2> own = removal_names(name);
        for (size_t attempt = 0; attempt < 4; ++attempt) {
            hidden = attempt < 2 ? own[attempt] : random_removal_name();
            if (rename_no_replace(prefix_dir, name, hidden.c_str()) == 0) return Status::ok();
            if (errno != EEXIST && errno != ENOTEMPTY) return Status::failed();
        }
    } catch (const std::bad_alloc &) {
        return Status::error(CORE_ERR_NO_MEMORY);
    }
    return Status::failed();
}

}  // namespace

Status remove_pair(const PairName &pair) noexcept {
    const char *name = pair.name();
    const CallBound bound;  // the two locks' waits share one bound
    PairDir lock_dir;
    RETENTION_TRY(open_lock_dir(pair, lock_dir));
    PairLocks<1> locks;
    for (PairLock lock : kPairLockOrder)
        RETENTION_TRY(lock_pair(lock, lock_dir, CORE_LOCK_EXCLUSIVE, locks.slot(0, lock)));
    // Unlinks, renames and rmdir act relative to descriptors opened without following a symlink
    // at the prefix or the name, so a link there removes nothing anywhere.
    Fd prefix_dir(open_prefix_dir(pair.prefix()));
    if (prefix_dir.get() < 0) return Status::failed();
    Fd pair_dir(open_subdir(prefix_dir.get(), name));
    if (pair_dir.get() < 0) return Status::failed();
    // Held until the directory is gone: it tells clear_dead_removals that this remover lives.
    // Never waited for: anyone who may read the directory may flock it, and no process of the
    // library holds a pair directory's flock but its remover. Where someone else holds it, the
    // remove goes on without; sweeps then take the directory for a live one all the same.
    flock(pair_dir.get(), LOCK_EX | LOCK_NB);
    clear_dead_removals(prefix_dir.get(), name);

    // The pair goes at once, whole: its directory takes a removal name (invariant 9) before
    // anything in it is touched.
    std::string hidden;
    RETENTION_TRY(take_removal_name(prefix_dir.get(), name, hidden));
    return clear_removed_pair(prefix_dir.get(), pair_dir.get(), name, hidden.c_str());
}

}  // namespace dravretention
