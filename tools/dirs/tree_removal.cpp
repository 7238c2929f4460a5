// The removal of a tree by descriptors (tree_removal.h). Each directory is emptied pass by
// pass: a pass lists it and removes what it lists, and the directory is empty when a pass finds
// nothing (a listing that runs while its entries go may miss some, and whoever writes in the
// tree may add more). A pass that removes nothing ends the attempt with its first failure.
#include "dirs/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace dravtool {

namespace {

// How deep the walk holds directories open; a deeper one is moved up to the top first.
constexpr int kMaxDepth = 32;
// Passes over one directory before the attempt gives up on entries that keep coming.
constexpr int kMaxPasses = 1000;

struct DirClose {
    void operator()(DIR *d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirClose>;

std::string joined(const std::string &path, const char *name) {
    return path.empty() ? name : path + "/" + name;
}

std::string system_error(const std::string &what, const std::string &path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// One removal: the top of the tree (where too deep directories go), and the first failure.
struct Removal {
    const DirectoryIdentity &within;
    int top = -1;
    std::string top_path;
    std::string why;
    unsigned moved = 0;  // names given to directories moved up

    void fail(std::string problem) {
        if (why.empty()) why = std::move(problem);
    }
};

bool empty_directory(Removal &r, DIR *dir, const std::string &path, int depth);

// Moves the directory name of dirfd to the top under a new name, to be removed from there.
bool move_up(Removal &r, int dirfd, const char *name, const std::string &path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char fresh[32];
        std::snprintf(fresh, sizeof fresh, ".deep-%u", r.moved++);
        if (rename_noreplace(dirfd, name, r.top, fresh) == 0) return true;
        if (errno != EEXIST) {
            r.fail(system_error("cannot move up", joined(path, name), errno));
            return false;
        }
    }
    r.fail("cannot move up " + joined(path, name) + ": no free name at the top");
    return false;
}

// Removes the directory name of dirfd and what it holds: true when it is gone, or when it
// changed under the walk (the next pass sees what it has become).
bool remove_directory(Removal &r, int dirfd, const char *name, const std::string &path, int depth) {
    const std::string here = joined(path, name);
    if (depth + 1 >= kMaxDepth) return move_up(r, dirfd, name, path);
    const int fd = open_directory_below(dirfd, name, r.within);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        // No directory any more (a symlink or a file put in its place): a name to unlink.
        if (errno == ELOOP || errno == ENOTDIR) {
            if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return true;
            r.fail(system_error("cannot remove", here, errno));
            return false;
        }
        r.fail(errno == EXDEV ? here + ": another file system is mounted there; it is left whole"
                              : system_error("cannot open", here, errno));
        return false;
    }
    DirHandle child(fdopendir(fd));
    if (!child) {
        r.fail(system_error("cannot list", here, errno));
        close(fd);
        return false;
    }
    const bool emptied = empty_directory(r, child.get(), here, depth + 1);
    child.reset();
    if (!emptied) return false;
    if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    // Refilled, or replaced by something else, after it was emptied: the next pass sees it.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) return true;
    r.fail(system_error("cannot remove", here, errno));
    return false;
}

// Removes the entry name of dirfd, of the type the listing gave.
bool remove_entry(Removal &r, int dirfd, const char *name, unsigned char type,
                  const std::string &path, int depth) {
    if (type != DT_DIR) {
        // Unlinking first asks nothing of the entry: whatever it is by now, only a directory
        // refuses (EISDIR), and is removed as one.
        if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return true;
        if (errno != EISDIR) {
            r.fail(system_error("cannot remove", joined(path, name), errno));
            return false;
        }
    }
    return remove_directory(r, dirfd, name, path, depth);
}

bool empty_directory(Removal &r, DIR *dir, const std::string &path, int depth) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool listed = false;
        bool removed = false;
        errno = 0;
        while (const dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            listed = true;
            removed |= remove_entry(r, dirfd(dir), name, entry->d_type, path, depth);
            errno = 0;
        }
        if (errno != 0) {
            r.fail(system_error("cannot list", path.empty() ? r.top_path : path, errno));
            return false;
        }
        if (!listed) return true;
        if (!removed) return false;
        rewinddir(dir);
    }
    r.fail(path + ": entries keep appearing in it");
    return false;
}

}  // namespace

int rename_noreplace(int from_dir, const char *from, int to_dir, const char *to) {
    if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return renameat(from_dir, from, to_dir, to);
}

bool directory_identity(int fd, DirectoryIdentity *identity) {
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &sx) != 0) return false;
    identity->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    identity->ino = sx.stx_ino;
    identity->mount_is_device = (sx.stx_mask & STATX_MNT_ID) == 0;
    identity->mount = identity->mount_is_device ? identity->dev : sx.stx_mnt_id;
    return true;
}

int open_directory_below(int dirfd, const char *name, const DirectoryIdentity &within) {
    const int fd = openat(dirfd, name,
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    DirectoryIdentity identity;
    if (!directory_identity(fd, &identity)) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    const bool same =
        within.mount_is_device ? identity.dev == within.dev : identity.mount == within.mount;
    if (!same) {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

bool remove_tree(int dirfd, const std::string &name, const DirectoryIdentity &within,
                 std::string *why) {
    Removal r{within, -1, name, "", 0};
    // What is no directory, or no longer one, is only unlinked.
    if (unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR) {
        *why = system_error("cannot remove", name, errno);
        return false;
    }
    r.top = open_directory_below(dirfd, name.c_str(), within);
    if (r.top < 0) {
        if (errno == ENOENT) return true;
        *why = errno == EXDEV ? name + ": another file system is mounted there; it is left whole"
                              : system_error("cannot open", name, errno);
        return false;
    }
    DirHandle top(fdopendir(r.top));
    if (!top) {
        *why = system_error("cannot list", name, errno);
        close(r.top);
        return false;
    }
    // Directories moved up land in the top while it is emptied; its passes find them.
    const bool emptied = empty_directory(r, top.get(), name, 0);
    top.reset();
    if (emptied && (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT))
        return true;
    if (emptied) r.fail(system_error("cannot remove", name, errno));
    *why = r.why;
    return false;
}

}  // namespace dravtool
