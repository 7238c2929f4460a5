// Store layout: the paths of a pair, its directories and its section files.
//
// The store's invariants, stated once here; the other files of the store refer to them.
//  1. Roots. Records live under the store root /usr/drav/etc/dravretention, lock files under
//     the lock root /tmp/dravretention (kStoreRoot, kLockRoot): fixed, never settings. The
//     library never makes the store root's parent.
//  2. Layout. root/prefix/name/file, each of prefix, name and file one path component
//     (is_path_component); a pair's prefix and name are never empty (is_pair_component).
//  3. Owners and modes. What the library makes belongs to 0:0: directories 0755 (under the
//     umask), section files 0644, lock files 0600. The lock root, in world-writable /tmp, is
//     used only while it is a directory, no symlink, owned by 0 and writable by 0 alone.
//  4. No symlink below a root is followed: every directory is made, re-owned and entered
//     through its parent's descriptor, never by path, and files are opened O_NOFOLLOW.
//  5. What each lock guards. A pair's policy lock guards its "policy" file, its timezone lock
//     its "timezone" file: held shared by a read, exclusive by a write, from before the first
//     access to the file to after the last. Rename and remove act on the pair's directory, so
//     they hold both locks of each pair they touch, exclusive.
//  6. Lock order. Per pair the policy lock before the timezone lock; in a rename the old
//     name's before the new name's, the new name's only tried (no wait while holding locks);
//     locks are given back in the order taken (OrderedLocks).
//  7. Release order. An operation gives back its lock, then its path string, then its hash:
//     the guards are declared hash, path, lock (RecordAccess).
//  8. Records are replaced whole (the core layer's atomic section write); the temporary files
//     of killed writers are cleared before a remove or rename (clear_dead_temporaries).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "retention_error.h"
#include "retention_guards.h"
#include "store_layout.h"

namespace dravretention {

bool is_path_component(const char *component) {
    return component && std::strchr(component, '/') == nullptr &&
           std::strcmp(component, ".") != 0 && std::strcmp(component, "..") != 0;
}

bool is_pair_component(const char *component) {
    return is_path_component(component) && *component != '\0';
}

int open_store_dir(const char *prefix, const char *name) {
    // The root is a whole path of our own and may be a symlink; the components below it never.
    const int below = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd root(open(kStoreRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return -1;
    Fd dir(openat(root.get(), prefix, below));
    if (dir.get() < 0 || name == nullptr) return dir.release();
    return openat(dir.get(), name, below);
}

namespace {

// Whether name is "." record ".tmp-" and 16 hex digits: the core layer's name for a temporary
// file of one of the pair's records.
bool is_record_temporary(std::string_view name) {
    for (std::string_view record : {"policy", "timezone"}) {
        const std::size_t stem = 1 + record.size() + 5;
        if (name.size() == stem + 16 && name[0] == '.' && name.substr(1, record.size()) == record &&
            name.substr(1 + record.size(), 5) == ".tmp-" &&
            name.find_first_not_of("0123456789abcdef", stem) == std::string_view::npos)
            return true;
    }
    return false;
}

void clear_temporaries(int pair_dir) {
    Fd scan(openat(pair_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (scan.get() < 0) return;
    DIR *dir = fdopendir(scan.get());
    if (dir == nullptr) return;
    scan.release();
    std::vector<std::string> candidates;
    try {
        while (struct dirent *entry = readdir(dir))
            if (is_record_temporary(entry->d_name)) candidates.emplace_back(entry->d_name);
    } catch (const std::bad_alloc &) {
        // The candidates found so far are still cleared.
    }
    closedir(dir);
    // A writer holds an flock on its temporary file for as long as it lives: only one that
    // this call can lock, and that is still the file at the name, is a dead writer's.
    for (const std::string &candidate : candidates) {
        Fd fd(openat(pair_dir, candidate.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat locked, there;
        if (fstat(fd.get(), &locked) == 0 && S_ISREG(locked.st_mode) &&
            fstatat(pair_dir, candidate.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == locked.st_dev && there.st_ino == locked.st_ino)
            unlinkat(pair_dir, candidate.c_str(), 0);
    }
}

}  // namespace

void clear_dead_temporaries(int pair_dir) noexcept {
    const int saved = errno;
    clear_temporaries(pair_dir);
    errno = saved;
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

// The directory step for the root: it is a whole path chosen by the caller and may itself be
// a symlink, which is followed. Whatever stands at the path is re-owned; when that is not a
// directory, the next step fails.
// A directory made here is only there after a power cut once its parent is synced: makes
// dir_fd/path (a path relative to an O_PATH descriptor is fine) and syncs the parent when it
// made it. 0 when the directory was made and synced or was there already, else -1.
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
    struct stat st;
    int refusal = 0;
    if (fstat(fd, &st) != 0)
        refusal = errno;
    else if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = EPERM;
    else if (!chown_root_owner(fd))
        refusal = errno;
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
    int refusal = 0;
    if (fstat(fd, &st) != 0)
        refusal = errno;
    else if (S_ISLNK(st.st_mode))
        refusal = ELOOP;
    else if (!chown_root_owner(fd))
        refusal = errno;
    return accept_or_close(fd, refusal);
}

int ensure_directories(const char *root, const char *prefix, const char *name, bool strict_root) {
    if (!root || !is_path_component(prefix) || !is_path_component(name)) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    Fd root_fd(strict_root ? strict_root_step(root) : root_step(root));
    if (root_fd.get() < 0) return -1;
    Fd prefix_fd(component_step(root_fd.get(), prefix));
    if (prefix_fd.get() < 0) return -1;
    Fd name_fd(component_step(prefix_fd.get(), name));
    return name_fd.get() < 0 ? -1 : 0;
}

}  // namespace

int ensure_config_directories_strict_root(const char *root, const char *prefix,
                                          const char *name) noexcept {
    return ensure_directories(root, prefix, name, true);
}

}  // namespace dravretention

using dravretention::is_path_component;

extern "C" char *DRAVRETENTIONConfigDirGet(const char *root, const char *prefix,
                                           const char *name) noexcept {
    if (!root || !is_path_component(prefix) || !is_path_component(name)) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    return DLIBCStrGet("%s/%s/%s", root, prefix, name);
}

extern "C" char *DRAVRETENTIONConfigFileGet(const char *root, const char *prefix, const char *name,
                                            const char *file) noexcept {
    if (!root || !is_path_component(prefix) || !is_path_component(name) ||
        !is_path_component(file)) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    return DLIBCStrGet("%s/%s/%s/%s", root, prefix, name, file);
}

extern "C" int DRAVRETENTIONEnsureConfigDirectories(const char *root, const char *prefix,
                                                    const char *name) noexcept {
    return dravretention::ensure_directories(root, prefix, name, false);
}

extern "C" int DRAVRETENTIONEnsureSection(const char *path, const char *section,
                                          SZHASH *hash) noexcept {
    if (!path || !section || !hash) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (DLIBCFileAddSection(path, section, hash, 0) < 0) return -1;
    // Mode and owner are set through a descriptor of the file itself, opened without
    // following a symlink at the path.
    dravretention::Fd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    if (fchmod(fd.get(), 0644) != 0) return -1;
    return fchown(fd.get(), 0, 0) == 0 ? 0 : -1;
}
