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
//     used only while it is a directory, no symlink, owned by 0 and writable by 0 alone. So are
//     the store's directories by every operation on a pair (open_store_dir, open_record_dir):
//     one that another user owns or that group or others may write is refused (EPERM), since
//     whoever may write it can move one pair's directory onto another's name; a write re-owns
//     its directories first and so only meets the second case.
//  4. No symlink below a root is followed, and no path below a root is looked up twice: every
//     directory is made, re-owned and entered through its parent's descriptor, never by path;
//     a record is read and written through its pair directory's descriptor (record_path), and
//     files are opened O_NOFOLLOW.
//  5. What each lock guards. A pair's policy lock guards its "policy" file, its timezone lock
//     its "timezone" file: held shared by a read, exclusive by a write, from before the first
//     access to the file to after the last. Rename and remove act on the pair's directory, so
//     they hold both locks of each pair they touch, exclusive.
//  6. Lock order. Per pair the policy lock before the timezone lock; in a rename the old
//     name's before the new name's, the new name's only tried (no wait while holding locks);
//     locks are given back in the order taken (OrderedLocks).
//  7. Release order. An operation gives back its lock, then its directory, then its path
//     string, then its hash: the guards are declared hash, path, directory, lock (RecordAccess).
//  8. Records are replaced whole, a first one included (the core layer's atomic section write,
//     one per record write); the temporary files of killed writers are cleared before a remove
//     or rename (clear_dead_temporaries).
//  9. A pair goes at once: a remove first renames its directory to a hidden removal name in
//     the prefix directory (is_removal_name; no pair may take such a name), which it holds an
//     flock on, and only then empties and removes it. What a killed remover leaves under such
//     a name is cleared by the next remove or rename in that prefix (clear_dead_removals).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

namespace {

constexpr std::string_view kRemovalMarker = ".removed-";
constexpr std::size_t kRemovalSuffix = 16;

bool is_hex_suffix(std::string_view text, std::size_t from) {
    return text.find_first_not_of("0123456789abcdef", from) == std::string_view::npos;
}

}  // namespace

bool is_removal_name(const char *component) {
    const std::string_view name(component);
    return name.size() == kRemovalMarker.size() + kRemovalSuffix &&
           name.starts_with(kRemovalMarker) && is_hex_suffix(name, kRemovalMarker.size());
}

bool is_pair_component(const char *component) {
    return is_path_component(component) && *component != '\0' && !is_removal_name(component);
}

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

char *record_path(int pair_dir, const char *file) noexcept {
    return DLIBCStrGet("/proc/self/fd/%d/%s", pair_dir, file);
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

// The names in the directory open on dir that match: the candidates of a sweep. Without
// memory for more, those found so far (a later operation sweeps the rest).
template <typename Matches>
std::vector<std::string> names_in(int dir_fd, Matches matches) {
    std::vector<std::string> names;
    Fd scan(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (scan.get() < 0) return names;
    DIR *dir = fdopendir(scan.get());
    if (dir == nullptr) return names;
    scan.release();
    try {
        while (struct dirent *entry = readdir(dir))
            if (matches(entry->d_name)) names.emplace_back(entry->d_name);
    } catch (const std::bad_alloc &) {
    }
    closedir(dir);
    return names;
}

void clear_temporaries(int pair_dir) {
    const std::vector<std::string> candidates = names_in(pair_dir, is_record_temporary);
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

std::string removal_name() {
    unsigned char bytes[kRemovalSuffix / 2];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Uniqueness is all that counts (renameat never replaces a directory that holds
        // anything, and a clash only fails the remove): the time and the thread will do.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = (static_cast<uint64_t>(now.tv_nsec) << 24) ^
                       static_cast<uint64_t>(now.tv_sec) ^ (static_cast<uint64_t>(gettid()) << 44);
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix >>= 8;
        }
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string name(kRemovalMarker);
    for (unsigned char b : bytes) name.append(1, hex[b >> 4]).append(1, hex[b & 0xf]);
    return name;
}

void empty_removed_dir(int dir) noexcept {
    unlinkat(dir, "policy", 0);
    unlinkat(dir, "timezone", 0);
    clear_temporaries(dir);
}

namespace {

void clear_removals(int prefix_dir) {
    const std::vector<std::string> candidates = names_in(prefix_dir, is_removal_name);
    // A remover holds an flock on the directory from before it takes the removal name to
    // after the directory is gone: one that this call can lock is a dead remover's.
    for (const std::string &candidate : candidates) {
        Fd fd(
            openat(prefix_dir, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat locked, there;
        if (fstat(fd.get(), &locked) != 0 ||
            fstatat(prefix_dir, candidate.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
            there.st_dev != locked.st_dev || there.st_ino != locked.st_ino)
            continue;
        empty_removed_dir(fd.get());
        // One that still holds files that are none of the library's stays.
        unlinkat(prefix_dir, candidate.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace

void clear_dead_removals(int prefix_dir) noexcept {
    const int saved = errno;
    clear_removals(prefix_dir);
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
    int refusal = 0;
    if (fstat(fd, &st) != 0)
        refusal = errno;
    else if (S_ISLNK(st.st_mode))
        refusal = ELOOP;
    else if (!chown_root_owner(fd))
        refusal = errno;
    return accept_or_close(fd, refusal);
}

// Makes and re-owns root/prefix/name; the descriptor of the last one (O_PATH), or -1. With
// checked, each directory must then pass accept_store_dir as well.
int walk_directories(const char *root, const char *prefix, const char *name, bool strict_root,
                     bool checked) {
    if (!root || !is_path_component(prefix) || !is_path_component(name)) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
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

int ensure_directories(const char *root, const char *prefix, const char *name, bool strict_root) {
    Fd name_fd(walk_directories(root, prefix, name, strict_root, false));
    return name_fd.get() < 0 ? -1 : 0;
}

}  // namespace

int ensure_config_directories_strict_root(const char *root, const char *prefix,
                                          const char *name) noexcept {
    return ensure_directories(root, prefix, name, true);
}

int open_record_dir(const char *prefix, const char *name) noexcept {
    Fd name_fd(walk_directories(kStoreRoot, prefix, name, false, true));
    if (name_fd.get() < 0) return -1;
    return openat(name_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
