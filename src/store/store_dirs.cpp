// The directories of the store and of the lock root: made, synced and re-owned step by step
// from the root, each step through its parent's descriptor (invariants 3 and 4 of
// store_layout.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "base/retention_guards.h"
#include "store/pair_store.h"
#include "store/store_layout.h"

namespace dravretention {

// 0 when the directory open on fd belongs to user 0 and nobody else may write it; otherwise
// the errno that refuses it.
static int foreign_dir_refusal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    return st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? EPERM : 0;
}

int accept_store_dir(int fd) {
    if (fd < 0) return -1;
    const int refusal = foreign_dir_refusal(fd);
    if (refusal == 0) return fd;
    close(fd);
    errno = refusal;
    return -1;
}

int open_store_subdir(int parent, const char *component) {
    return accept_store_dir(
        openat(parent, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int open_store_dir(const char *prefix, const char *name) {
    // The root is a whole path of our own and may be a symlink; the components below it never.
    Fd root(accept_store_dir(open(kStoreRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (root.get() < 0) return -1;
    Fd dir(open_store_subdir(root.get(), prefix));
    if (dir.get() < 0 || name == nullptr) return dir.release();
    return open_store_subdir(dir.get(), name);
}

namespace {

bool chown_root_owner(int fd) {
    return fchownat(fd, "", 0, 0, AT_EMPTY_PATH) == 0;
}

// Hands fd on when refusal is 0; otherwise closes it and fails with errno set to refusal.
int accept_or_close(int fd, int refusal) {
    if (refusal == 0) return fd;
    close(fd);
    errno = refusal;
    return -1;
}

// Makes dir_fd/path (a path relative to an O_PATH descriptor is fine) and, when it made it,
// syncs the parent: a new directory is only there after a power cut once its parent is
// synced. 0 when the directory was made and synced or was there already, else -1.
int make_dir(int dir_fd, const char *path, const char *parent) {
    if (mkdirat(dir_fd, path, 0755) != 0) return errno == EEXIST ? 0 : -1;
    Fd parent_dir(openat(dir_fd, parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent_dir.get() >= 0 && fsync(parent_dir.get()) == 0 ? 0 : -1;
}

int make_root(const char *root) {
    try {
        return make_dir(AT_FDCWD, root, (std::string(root) + "/..").c_str());
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

// The directory step for the root: it is a whole path chosen by the caller and may itself be
// a symlink, which is followed. Whatever stands at the path is re-owned; when that is not a
// directory, the next step fails.
int root_step(const char *root) {
    if (make_root(root) != 0) return -1;
    int fd = open(root, O_PATH | O_CLOEXEC);
    if (fd < 0) return -1;
    return accept_or_close(fd, chown_root_owner(fd) ? 0 : errno);
}

// The directory step for a root in a world-writable place, where another user may have made
// it first: the directory is refused unless it is a real directory, owned by user 0 and
// writable by nobody else. The check comes before the owner change, which would otherwise
// adopt a directory that someone else made and may still have handles into.
int strict_root_step(const char *root) {
    if (make_root(root) != 0) return -1;
    int fd = open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    int refusal = foreign_dir_refusal(fd);
    if (refusal == 0 && !chown_root_owner(fd)) refusal = errno;
    return accept_or_close(fd, refusal);
}

// The directory step for one component below parent; returns the descriptor of what stands
// there (O_PATH: entering it needs no permission and opens nothing), or -1. An empty
// component names parent itself, which is re-owned as an existing directory would be. A
// symlink is refused and left as it is.
int component_step(int parent, const char *component) {
    if (*component == '\0') {
        if (!chown_root_owner(parent)) return -1;
        return fcntl(parent, F_DUPFD_CLOEXEC, 0);
    }
    if (make_dir(parent, component, ".") != 0) return -1;
    int fd = openat(parent, component, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    int refusal = 0;
    if (stated && S_ISLNK(st.st_mode))
        refusal = ELOOP;
    else if (!stated || !chown_root_owner(fd))
        refusal = errno;
    return accept_or_close(fd, refusal);
}

// Makes and re-owns root/prefix/name; the descriptor of the last one (O_PATH), or -1 with
// errno set. With checked, each directory must then pass accept_store_dir as well. The caller
// has checked that prefix and name are path components.
int walk_directories(const char *root, const char *prefix, const char *name, bool strict_root,
                     bool checked) {
    auto step = [checked](int fd) {
        if (!checked || fd < 0) return fd;
        return accept_store_dir(fd);
    };
    Fd root_fd(step(strict_root ? strict_root_step(root) : root_step(root)));
    if (root_fd.get() < 0) return -1;
    Fd prefix_fd(step(component_step(root_fd.get(), prefix)));
    if (prefix_fd.get() < 0) return -1;
    return step(component_step(prefix_fd.get(), name));
}

}  // namespace

int ensure_config_directories_strict_root(const char *root, const char *prefix,
                                          const char *name) noexcept {
    Fd name_fd(walk_directories(root, prefix, name, true, false));
    return name_fd.get() < 0 ? -1 : 0;
}

Status ensure_directories(const char *root, const char *prefix, const char *name) noexcept {
    if (!root || !is_path_component(prefix) || !is_path_component(name))
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    Fd name_fd(walk_directories(root, prefix, name, false, false));
    return name_fd.get() < 0 ? Status::failed() : Status::ok();
}

Status ensure_section(const char *path, const char *section, SZHASH *hash) noexcept {
    if (!path || !section || !hash) return Status::error(CORE_ERR_BAD_ARGUMENT);
    if (DLIBCFileAddSection(path, section, hash, 0) < 0) return Status::failed();
    // Mode and owner are set through a descriptor of the file itself, opened without
    // following a symlink at the path.
    Fd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || fchmod(fd.get(), 0644) != 0 || fchown(fd.get(), 0, 0) != 0)
        return Status::failed();
    return Status::ok();
}

int open_record_dir(const char *prefix, const char *name) noexcept {
    Fd name_fd(walk_directories(kStoreRoot, prefix, name, false, true));
    if (name_fd.get() < 0) return -1;
    return openat(name_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace dravretention
