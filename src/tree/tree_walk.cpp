// The walk of a tree (tree_walk.h). Each level costs what keeping the rule needs and no more:
// the root is opened and looked at, the prefix directory only looked at, and the pair's
// directory opened below the root in one step and looked at; a directory is made, synced or
// regrouped only when it must be, so that a read walk changes nothing on disk (a read of a
// record still walks the lock tree as a make walk: its locks make what is missing there).
#include "tree/tree_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "keep_errno.h"
#include "tree/lock_root.h"
#include "tree/tree_layout.h"

namespace dravretention {

DirFit dir_fit(const struct stat &st) noexcept {
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return DirFit::refused;
    return st.st_gid != 0 ? DirFit::regroup : DirFit::fit;
}

void name_link_refusal(int dir_fd, const char *path) noexcept {
    if (errno != ENOTDIR) return;
    struct stat st;
    const bool link = fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = link ? ELOOP : ENOTDIR;
}

int make_synced_dir(int dir_fd, const char *path, const char *parent) noexcept {
    if (mkdirat(dir_fd, path, kDirectoryMode) != 0) return errno == EEXIST ? 0 : -1;
    drav::Fd parent_dir(openat(dir_fd, parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent_dir.get() >= 0 && fsync(parent_dir.get()) == 0 ? 0 : -1;
}

namespace {

constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens dir_fd/path as a directory, never through a symlink at its last component: -1 with
// errno ELOOP for a symlink (where O_DIRECTORY alone says ENOTDIR), else as openat sets it.
int open_dir_at(int dir_fd, const char *path) {
    const int fd = openat(dir_fd, path, kDirOpen);
    if (fd < 0 && errno == ENOTDIR) name_link_refusal(dir_fd, path);
    return fd;
}

// Whether the caller may make a directory under a root: user 0 alone (EPERM otherwise).
bool may_make() {
    if (geteuid() == 0) return true;
    errno = EPERM;
    return false;
}

// Holds the directory that st describes (path in dir_fd; "" for dir_fd itself) to the rule: 0,
// or -1 with errno set. A make walk gives a directory of user 0 in another group group 0.
int hold_to_rule(const struct stat &st, Walk walk, int dir_fd, const char *path) {
    if (!S_ISDIR(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return -1;
    }
    switch (dir_fit(st)) {
        case DirFit::fit:
            return 0;
        case DirFit::regroup:
            if (walk == Walk::read) return 0;
            return fchownat(dir_fd, path, 0, 0,
                            *path == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW);
        case DirFit::refused:
            break;
    }
    errno = EPERM;
    return -1;
}

// Invariant 4's mark (tree_layout.h): a store directory that a walk makes bears it until its
// entry is durable, and whoever finds it there, its maker or a call beside it, settles it.
constexpr mode_t kUnsyncedMark = S_ISVTX;
constexpr mode_t kNewStoreDirMode = kDirectoryMode | kUnsyncedMark;

mode_t new_dir_mode(Tree tree) {
    return tree == Tree::store ? kNewStoreDirMode : kDirectoryMode;
}

bool unsynced(const struct stat &st) {
    return (st.st_mode & kUnsyncedMark) != 0;
}

// Settles the directory that st describes (path in dir_fd; "" for dir_fd itself): syncs parent,
// the directory that holds its entry, and only then takes the mark away, so that nobody who
// finds it unmarked relies on an entry that a power cut may still take. 0, or -1 with errno set.
int settle(const struct stat &st, int parent, int dir_fd, const char *path) {
    if (fsync(parent) != 0) return -1;
    const mode_t settled = st.st_mode & 07777 & ~kUnsyncedMark;
    // The rule held for dir_fd/path, and nobody but user 0 may change what stands there.
    return *path == '\0' ? fchmod(dir_fd, settled) : fchmodat(dir_fd, path, settled, 0);
}

// Opens the store root, held to the rule. It is a whole path of the library's own and may be a
// symlink, which is followed. A make walk makes it when it is missing (never its parent: then
// ENOENT), and looks again when a root that it found or made is gone before it opened it.
int open_store_root(Walk walk, int &made) {
    drav::Fd root(open(kStoreRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int looks = 1; root.get() < 0 && errno == ENOENT && walk == Walk::make; ++looks) {
        if (!may_make()) return -1;
        if (mkdir(kStoreRoot, kNewStoreDirMode) == 0)
            made = 3;
        else if (errno != EEXIST)
            return -1;
        root.reset(open(kStoreRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (looks == kWalksPerCall) break;
    }
    struct stat st;
    if (root.get() < 0 || fstat(root.get(), &st) != 0 ||
        hold_to_rule(st, walk, root.get(), "") != 0)
        return -1;
    if (walk == Walk::make && unsynced(st)) {
        // The directory that holds it, whether the root is reached through a symlink or not.
        drav::Fd parent(openat(root.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() < 0 || settle(st, parent.get(), root.get(), "") != 0) return -1;
    }
    return root.release();
}

// Holds root/prefix to the rule, a make walk making it first when it is missing and settling
// it in the store.
int step_prefix(Tree tree, int root, const char *prefix, Walk walk, int &made) {
    struct stat st;
    if (fstatat(root, prefix, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || walk == Walk::read || !may_make()) return -1;
        if (mkdirat(root, prefix, new_dir_mode(tree)) == 0)
            made = std::max(made, 2);
        else if (errno != EEXIST)
            return -1;
        if (fstatat(root, prefix, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    }
    if (hold_to_rule(st, walk, root, prefix) != 0) return -1;
    return walk == Walk::make && unsynced(st) ? settle(st, root, root, prefix) : 0;
}

// Opens root/prefix/name (path) and holds it to the rule, a make walk making it first when it
// is missing and settling it in the store. The prefix directory keeps the rule, so the name
// that the walk saw in the root still leads to it.
int step_pair(Tree tree, int root, const PairName &pair, const char *path, Walk walk, int &made) {
    drav::Fd dir(open_dir_at(root, path));
    if (dir.get() < 0) {
        if (errno != ENOENT || walk == Walk::read || !may_make()) return -1;
        if (mkdirat(root, path, new_dir_mode(tree)) == 0)
            made = std::max(made, 1);
        else if (errno != EEXIST)
            return -1;
        dir.reset(open_dir_at(root, path));
    }
    struct stat st;
    if (dir.get() < 0 || fstat(dir.get(), &st) != 0 || hold_to_rule(st, walk, dir.get(), "") != 0)
        return -1;
    if (walk == Walk::make && unsynced(st)) {
        drav::Fd prefix(openat(root, pair.prefix(), kDirOpen));
        if (prefix.get() < 0 || settle(st, prefix.get(), dir.get(), "") != 0) return -1;
    }
    return dir.release();
}

// "prefix/name" into path; false (ENAMETOOLONG) when a component is longer than any name.
bool pair_path(const PairName &pair, char (&path)[2 * NAME_MAX + 2]) {
    const size_t prefix = std::strlen(pair.prefix());
    const size_t name = std::strlen(pair.name());
    if (prefix > NAME_MAX || name > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(path, pair.prefix(), prefix);
    path[prefix] = '/';
    std::memcpy(path + prefix + 1, pair.name(), name + 1);
    return true;
}

}  // namespace

Status open_pair_dir(Tree tree, const PairName &pair, Walk walk, PairDir &dir) noexcept {
    char path[2 * NAME_MAX + 2];
    if (!pair_path(pair, path)) return Status::failed();
    dir.pair_ = &pair;
    for (int walks = 1;; ++walks) {
        dir.made_ = 0;
        dir.dir_.reset(-1);
        dir.root_.reset(tree == Tree::locks ? open_lock_root() : open_store_root(walk, dir.made_));
        if (dir.root_.get() < 0) return Status::failed();
        int opened = -1;
        if (step_prefix(tree, dir.root_.get(), pair.prefix(), walk, dir.made_) == 0)
            opened = step_pair(tree, dir.root_.get(), pair, path, walk, dir.made_);
        if (opened >= 0) {
            dir.dir_.reset(opened);
            return Status::ok();
        }
        const Status failure = Status::failed();
        // Below an open root a make walk misses nothing that it could make: a directory that it
        // found or made is gone (vanished, tree_walk.h), and the walk starts again.
        const bool vanished = walk == Walk::make && errno == ENOENT;
        if (tree == Tree::store) dir.undo_made();
        if (!vanished || walks == kWalksPerCall) return failure;
    }
}

bool PairDir::removed() const noexcept {
    struct stat st;
    return dir_.get() >= 0 && fstat(dir_.get(), &st) == 0 && st.st_nlink == 0;
}

void PairDir::undo_made() noexcept {
    const drav::KeepErrno kept;
    dir_.reset(-1);
    const int made = std::exchange(made_, 0);
    if (made == 0 || pair_ == nullptr || root_.get() < 0) return;
    char path[2 * NAME_MAX + 2];
    if (!pair_path(*pair_, path)) return;
    if (unlinkat(root_.get(), path, AT_REMOVEDIR) != 0 || made < 2) return;
    if (unlinkat(root_.get(), pair_->prefix(), AT_REMOVEDIR) != 0 || made < 3) return;
    root_.reset(-1);
    rmdir(kStoreRoot);
}

int open_prefix_dir(const char *prefix) noexcept {
    int made = 0;
    const drav::Fd root(open_store_root(Walk::read, made));
    return root.get() < 0 ? -1 : open_subdir(root.get(), prefix);
}

int open_subdir(int parent, const char *component) noexcept {
    drav::Fd dir(open_dir_at(parent, component));
    struct stat st;
    if (dir.get() < 0 || fstat(dir.get(), &st) != 0 ||
        hold_to_rule(st, Walk::read, dir.get(), "") != 0)
        return -1;
    return dir.release();
}

}  // namespace dravretention
