// Removing a directory tree by descriptors, safely against whoever may write inside it while it
// goes: every directory is opened from its parent's descriptor with O_NOFOLLOW, so a symlink
// put in a directory's place is removed as the link it is and never followed; a directory on
// another mount (a mount point in the tree) is refused and left whole; a file is only ever
// unlinked, never opened, so a hard link loses that one name and the file its other names keep
// is untouched; FIFOs, sockets and devices are unlinked like files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace dravtool {

// Where a directory lies: its mount (statx's mount id, or the device where the kernel gives
// none) and its inode.
struct DirectoryIdentity {
    uint64_t mount = 0;
    bool mount_is_device = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The identity of the directory open as fd; false, with errno set, when it cannot be read.
bool directory_identity(int fd, DirectoryIdentity *identity);

// Opens name in the directory dirfd as a directory: never through a symlink, and never onto
// another mount than within's (a mount point there is refused with EXDEV). -1 with errno set
// (ELOOP or ENOTDIR for what is no directory) otherwise.
int open_directory_below(int dirfd, const char *name, const DirectoryIdentity &within);

// renameat2 with RENAME_NOREPLACE, or where the file system has no such rename (EINVAL), a
// plain rename once no entry holds the new name: never over an entry that holds it already
// (EEXIST). 0, or -1 with errno set.
int rename_noreplace(int from_dir, const char *from, int to_dir, const char *to);

// Removes name in the directory dirfd and everything under it, on the mount of within only.
// The walk keeps a bounded number of descriptors open whatever the depth: a directory deeper
// than that is first moved up to the top of the tree being removed (which stays inside it, on
// the same file system) and removed from there. True when name is gone (also when it was gone
// before); false, with what failed and why in *why (path relative to dirfd), when something
// could not be removed: what could be removed is, and the rest stays for a next attempt.
bool remove_tree(int dirfd, const std::string &name, const DirectoryIdentity &within,
                 std::string *why);

}  // namespace dravtool
