// The dated directory (dated_directory.h): its descriptor and lock, its listing by a pattern,
// and the deletion of a backup through its hidden name.
#include "dirs/dated_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "support/tool_support.h"

namespace dravtool {

namespace {

std::string system_error(const std::string &what, const std::string &path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// The hidden name of a backup while it is deleted: the prefix and its name, or where that is
// too long for a name, the prefix and its inode number (unique while it lives).
std::string deleting_name(const DatedEntry &entry) {
    std::string name = kDeletingPrefix + entry.name;
    if (name.size() <= NAME_MAX) return name;
    char inode[32];
    std::snprintf(inode, sizeof inode, "inode-%llu", static_cast<unsigned long long>(entry.ino));
    return kDeletingPrefix + std::string(inode);
}

}  // namespace

DatedDirectory::DatedDirectory(const std::string &command, const std::string &path, Lock lock,
                               unsigned wait_seconds)
    : command_(command + ": "), path_(path) {
    fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        const int error = errno;
        throw ToolError(kExitFailure, command_ + path + ": " +
                                          (error == ENOENT    ? std::string("no such directory")
                                           : error == ENOTDIR ? std::string("not a directory")
                                                              : std::strerror(error)));
    }
    if (!directory_identity(fd_, &identity_)) {
        const int error = errno;
        close(fd_);
        throw ToolError(kExitFailure, command_ + system_error("cannot read", path, error));
    }
    if (lock == Lock::none) return;
    const int operation = (lock == Lock::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    while (flock(fd_, operation) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            close(fd_);
            throw ToolError(kExitFailure,
                            command_ + (error == EWOULDBLOCK
                                            ? path + ": another run holds the directory's lock (" +
                                                  std::to_string(wait_seconds) +
                                                  " s waited); nothing was deleted"
                                            : system_error("cannot lock", path, error)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

DatedDirectory::~DatedDirectory() {
    close(fd_);  // the lock goes with it
}

// Why the child name, which matches the pattern, is no backup; "" for a directory of the
// directory's own mount, whose inode goes to *ino.
std::string DatedDirectory::kind_problem(const std::string &name, ino_t *ino) const {
    struct statx sx {};
    if (statx(fd_, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) !=
        0)
        return std::string("cannot be read: ") + std::strerror(errno);
    if (S_ISLNK(sx.stx_mode)) return "a symlink, never followed";
    if (!S_ISDIR(sx.stx_mode)) return "not a directory";
    // A mount point shows the mounted root: another mount, or where the kernel names no mount,
    // another device.
    const bool other = identity_.mount_is_device
                           ? makedev(sx.stx_dev_major, sx.stx_dev_minor) != identity_.dev
                           : sx.stx_mnt_id != identity_.mount;
    if (other) return "another file system is mounted there";
    *ino = static_cast<ino_t>(sx.stx_ino);
    return "";
}

// Why the hidden name, which starts with kDeletingPrefix, is none that a deletion of pattern's
// backups left (deleting_name); "" for one that it may have left.
std::string DatedDirectory::leftover_problem(const std::string &hidden,
                                             const NamePattern &pattern) const {
    const std::string name = hidden.substr(std::strlen(kDeletingPrefix));
    ino_t ino = 0;
    std::string why = kind_problem(hidden, &ino);
    if (!why.empty()) return why;
    constexpr std::string_view kInode = "inode-";
    const bool inode_form =
        name.size() > kInode.size() && name.rfind(kInode, 0) == 0 &&
        name.find_first_not_of("0123456789", kInode.size()) == std::string::npos;
    if (inode_form)
        return name == std::string(kInode) + std::to_string(ino)
                   ? ""
                   : name + " is not its inode number";
    const std::optional<NameFields> fields = pattern.match(name, &why);
    if (fields && name_time(*fields, &why)) return "";
    return "\"" + name + "\" " + why;
}

void DatedDirectory::add_child(const std::string &name, const NamePattern &pattern,
                               DirectoryListing &listing) const {
    if (name.rfind(kDeletingPrefix, 0) == 0) {
        // Only what a deletion left is finished: anything else under such a name is someone's.
        const std::string why = leftover_problem(name, pattern);
        if (why.empty())
            listing.leftovers.push_back(name);
        else
            listing.skipped.push_back({name, "left by no deletion: " + why});
        return;
    }
    std::string why;
    const std::optional<NameFields> fields = pattern.match(name, &why);
    ino_t ino = 0;
    if (fields) why = kind_problem(name, &ino);
    std::optional<uint64_t> time;
    if (fields && why.empty()) time = name_time(*fields, &why);
    if (time)
        listing.dated.push_back({name, *time, ino});
    else
        listing.skipped.push_back({name, why});
}

DirectoryListing DatedDirectory::list(const NamePattern &pattern) const {
    const int fd = dup(fd_);
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        if (fd >= 0) close(fd);
        throw ToolError(kExitFailure, command_ + system_error("cannot list", path_, error));
    }
    rewinddir(dir);  // the duplicate shares its offset with fd_
    DirectoryListing listing;
    for (;;) {
        errno = 0;  // readdir's end and its failure differ only in errno
        const dirent *entry = readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") add_child(name, pattern, listing);
    }
    const int error = errno;
    closedir(dir);
    if (error != 0)
        throw ToolError(kExitFailure, command_ + system_error("cannot list", path_, error));
    std::sort(listing.dated.begin(), listing.dated.end(),
              [](const DatedEntry &a, const DatedEntry &b) { return a.name < b.name; });
    std::sort(listing.skipped.begin(), listing.skipped.end(),
              [](const SkippedEntry &a, const SkippedEntry &b) { return a.name < b.name; });
    std::sort(listing.leftovers.begin(), listing.leftovers.end());
    return listing;
}

bool DatedDirectory::finish(const std::string &leftover, std::string *why) const {
    return remove_tree(fd_, leftover, identity_, why);
}

bool DatedDirectory::remove(const DatedEntry &entry, std::string *why) const {
    const std::string hidden = deleting_name(entry);
    if (rename_noreplace(fd_, entry.name.c_str(), fd_, hidden.c_str()) != 0) {
        if (errno == ENOENT) return true;  // gone already
        *why = system_error("cannot rename", entry.name, errno) + " to " + hidden;
        return false;
    }
    // Whatever holds the hidden name from here on is deleted, by this run or the next, so it
    // must be the directory that was listed and planned.
    const int fd = open_directory_below(fd_, hidden.c_str(), identity_);
    struct stat st {};
    const bool same = fd >= 0 && fstat(fd, &st) == 0 && st.st_ino == entry.ino;
    if (fd >= 0) close(fd);
    if (!same) {
        *why = entry.name + " changed after it was listed: it is left alone";
        if (rename_noreplace(fd_, hidden.c_str(), fd_, entry.name.c_str()) != 0)
            *why += std::string(", but cannot be renamed back from ") + hidden + ": " +
                    std::strerror(errno);
        return false;
    }
    // The new name on disk before the contents go, so that no crash shows a half-deleted
    // backup under its own name.
    if (fsync(fd_) != 0) {
        *why = system_error("cannot sync", path_, errno);
        return false;
    }
    return remove_tree(fd_, hidden, identity_, why);
}

}  // namespace dravtool
