// As root: unshare the mount namespace. As another user: unshare a user namespace too, mapping
// that user to root, so that owners 0:0 and mode checks behave as they do for root.
#include "sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace drav::test {
namespace {

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "sandbox: %s: %s\n", what, std::strerror(errno));
    std::exit(125);
}

void write_file(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) die(path);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) die(path);
    close(fd);
}

void map_to_root(uid_t uid, gid_t gid) {
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

void mount_tmpfs(const char *where) {
    if (mount("drav-sandbox", where, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) die(where);
}

// Not through a symlink: the sandbox's directories are the overlay's own.
bool is_directory(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void enter_sandbox() {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) die("unshare(CLONE_NEWNS)");
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) die("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
        map_to_root(uid, gid);
    }
    // Nothing mounted from here on may leak back into the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("private /");

    // Whatever the machine holds at /usr/drav/etc, the sandbox's /usr is an overlay of its own,
    // and the store's tmpfs is mounted on a directory of that overlay. A mount on one of the
    // machine's own directories (or on the target of a machine's symlink) would be detached the
    // moment the machine removed that directory, and later writes would land on the machine; the
    // overlay's directories are the sandbox's alone. Its upper layer lies on a /tmp that a second
    // fresh /tmp then hides.
    mount_tmpfs("/tmp");
    if (mkdir("/tmp/.usr-upper", 0755) != 0 || mkdir("/tmp/.usr-work", 0755) != 0)
        die("overlay dirs");
    if (mount("drav-sandbox", "/usr", "overlay", 0,
              "lowerdir=/usr,upperdir=/tmp/.usr-upper,workdir=/tmp/.usr-work") != 0)
        die("overlay on /usr");
    // Anything but a directory there (a machine's symlink) is removed, in the overlay only.
    for (const char *dir : {"/usr/drav", "/usr/drav/etc"}) {
        if (!is_directory(dir) && unlink(dir) != 0 && errno != ENOENT) die(dir);
        if (mkdir(dir, 0755) != 0 && errno != EEXIST) die(dir);
    }
    mount_tmpfs("/tmp");
    if (mount("drav-sandbox", "/usr/drav/etc", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        die("/usr/drav/etc");
}

}  // namespace drav::test
