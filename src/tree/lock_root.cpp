// The lock root: opened, made, and moved aside when it is refused (lock_root.h).
#include "tree/lock_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "base/monotonic.h"
#include "fd.h"
#include "tree/pair_name.h"
#include "tree/tree_layout.h"
#include "tree/tree_walk.h"

namespace dravretention {

namespace {

constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How many times one call looks at the root's place before it gives up: each look but the
// last found it missing or refused, and made or replaced it, which is only needed again when
// someone else put something there meanwhile.
constexpr int kLooksPerCall = 8;
// How long a call waits for its turn to replace a refused root (another process's turn is a
// few system calls, unless that process is stopped or the turn is held by another user).
constexpr int64_t kTurnWaitMs = 1000;
constexpr const char *kRefusedMarker = "dravretention.refused-";

// What stands at the lock root: a usable root (then open), nothing, a root to replace (another
// user's, one that others may write, or a fresh root of mode 0 that is not yet, or never was,
// given its mode), or one of root's own that is refused as it stands: a symlink or a file, errno
// set. failed: errno set.
enum class Found { usable, missing, refused, kept_refused, failed };

Found look(drav::Fd &root) {
    root.reset(open(kLockRoot, kDirOpen));
    struct stat st;
    if (root.get() < 0) {
        if (errno == ENOENT) return Found::missing;
        if (errno != ELOOP && errno != ENOTDIR) return Found::failed;
        if (lstat(kLockRoot, &st) != 0) return errno == ENOENT ? Found::missing : Found::failed;
        if (st.st_uid != 0) return Found::refused;
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return Found::kept_refused;
    }
    if (fstat(root.get(), &st) != 0) return Found::failed;
    if ((st.st_mode & 07777) == 0) return Found::refused;
    switch (dir_fit(st)) {
        case DirFit::fit:
            return Found::usable;
        case DirFit::regroup:
            return fchown(root.get(), 0, 0) == 0 ? Found::usable : Found::failed;
        case DirFit::refused:
            break;
    }
    return Found::refused;
}

void pause_ms(long ms) {
    const struct timespec pause = {0, ms * 1000000};
    nanosleep(&pause, nullptr);
}

constexpr mode_t kTurnLockMode = 0600;

// The turn's lock file in kTurnLockParent, opened and made there if that is a directory of
// root's that group and others may not write and the file a plain file of root's with one
// link, given kTurnLockMode (a file that others could open would let them hold the turn); else -1.
int open_turn_lock() {
    const drav::Fd parent(open(kTurnLockParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (parent.get() < 0 || fstat(parent.get(), &st) != 0 || dir_fit(st) == DirFit::refused)
        return -1;
    drav::Fd file(openat(parent.get(), kTurnLockName,
                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                         kTurnLockMode));
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        st.st_nlink != 1)
        return -1;
    if ((st.st_mode & 07777) != kTurnLockMode && fchmod(file.get(), kTurnLockMode) != 0) return -1;
    return file.release();
}

// The turn to replace a refused root: the flock of the turn's lock file, or of /tmp (open on
// parent) where there is none (lock_root.h), taken within kTurnWaitMs and given back explicitly
// (a child forked meanwhile shares the descriptor).
class Turn {
public:
    explicit Turn(int parent)
        : file_(open_turn_lock()), fd_(file_.get() >= 0 ? file_.get() : parent) {}
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
    ~Turn() {
        if (held_) flock(fd_, LOCK_UN);
    }

    bool take() {
        const int64_t deadline = monotonic_ms() + kTurnWaitMs;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || monotonic_ms() > deadline) return false;
            pause_ms(1);
        }
        held_ = true;
        return true;
    }

private:
    drav::Fd file_;
    int fd_;
    bool held_ = false;
};

// Gives the fresh root, open on fresh and now in the root's place, group 0 and mode 0755.
int finish(int fresh) {
    return fchown(fresh, 0, 0) == 0 && fchmod(fresh, kDirectoryMode) == 0 ? 0 : -1;
}

// Puts the fresh root, at name in parent and open on fresh, in the root's place, and deals with
// what stood there: a good root, made at the free name since the turn's look, goes back; what
// else stood there is refused and stays at name.
int exchange_in(int parent, const char *name, int fresh) {
    if (renameat2(parent, name, parent, kLockRootName, RENAME_EXCHANGE) != 0) {
        // Nothing stands there any more: the fresh root takes the free name, unless a call
        // made a root there first.
        if (errno == ENOENT &&
            renameat2(parent, name, parent, kLockRootName, RENAME_NOREPLACE) == 0)
            return finish(fresh);
        const bool taken = errno == EEXIST;
        unlinkat(parent, name, AT_REMOVEDIR);
        return taken ? 0 : -1;
    }
    struct stat moved;
    if (fstatat(parent, name, &moved, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISDIR(moved.st_mode) && (moved.st_mode & 07777) != 0 &&
        dir_fit(moved) != DirFit::refused) {
        if (renameat2(parent, name, parent, kLockRootName, RENAME_EXCHANGE) != 0) return -1;
        unlinkat(parent, name, AT_REMOVEDIR);
        return 0;
    }
    syslog(LOG_WARNING, "refused the lock root %s of uid %u (mode %04o): moved it to %s/%s",
           kLockRoot, static_cast<unsigned>(moved.st_uid),
           static_cast<unsigned>(moved.st_mode & 07777), kLockRootParent, name);
    return finish(fresh);
}

// Replaces the refused root that the turn's own look finds, if it still finds one.
int replace_refused(int parent) {
    drav::Fd root;
    switch (look(root)) {
        case Found::refused:
            break;
        case Found::failed:
            return -1;
        default:
            return 0;  // the next look outside the turn sees to it
    }
    std::string name;
    try {
        name = hidden_name(kRefusedMarker);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
    if (mkdirat(parent, name.c_str(), 0) != 0) return -1;
    const drav::Fd fresh(openat(parent, name.c_str(), kDirOpen));
    if (fresh.get() < 0) {
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return -1;
    }
    return exchange_in(parent, name.c_str(), fresh.get());
}

// Moves what stands in the root's place aside and puts a root of root's there, in its turn.
int move_aside() {
    const drav::Fd parent(open(kLockRootParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (parent.get() < 0 || fstat(parent.get(), &st) != 0) return -1;
    // Where others may write without the sticky bit, anyone could move root's root away again.
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) return -1;
    Turn turn(parent.get());
    if (!turn.take()) return -1;
    return replace_refused(parent.get());
}

}  // namespace

int open_lock_root() noexcept {
    for (int looks = 0; looks < kLooksPerCall; ++looks) {
        drav::Fd root;
        switch (look(root)) {
            case Found::usable:
                return root.release();
            case Found::failed:
            case Found::kept_refused:
                return -1;
            case Found::missing:
                if (geteuid() != 0) break;
                if (mkdir(kLockRoot, kDirectoryMode) != 0 && errno != EEXIST) return -1;
                continue;
            case Found::refused:
                // A root that cannot be moved aside stays refused, whatever stopped the move.
                if (geteuid() != 0 || move_aside() != 0) break;
                continue;
        }
        break;
    }
    errno = EPERM;
    return -1;
}

}  // namespace dravretention
