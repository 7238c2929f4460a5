// As root: unshare the mount namespace. As another user: unshare a user namespace too, mapping
// that user to root, so that owners 0:0 and mode checks behave as they do for root.
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace drav::test {
namespace {

constexpr const char *kLockRoot = "/tmp/dravretention";
constexpr const char *kStoreParent = "/usr/drav/etc";

// The trees this build was made from and into. One that lies under /tmp would vanish behind the
// sandbox's fresh /tmp, and with it the tool, the libraries it loads and the test scripts.
constexpr const char *kTrees[] = {DRAV_SANDBOX_SOURCE_TREE, DRAV_SANDBOX_BUILD_TREE};

// What enter_sandbox made, for renew_roots: the devices that lie under the renewed mounts.
struct Made {
    bool entered = false;
    dev_t tmp_below = 0;  // the first tmpfs on /tmp, which holds the overlay's upper layer
    dev_t usr = 0;        // the overlay on /usr
} made;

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

void mount_tmpfs(const char *where, const char *mode) {
    if (mount("drav-sandbox", where, "tmpfs", MS_NOSUID | MS_NODEV, mode) != 0) die(where);
}

dev_t device_of(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) die(path);
    return st.st_dev;
}

// Not through a symlink: the sandbox's directories are the overlay's own.
bool is_directory(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool inside(const std::string &path, const std::string &dir) {
    return path == dir || path.starts_with(dir + "/");
}

// The real paths of the build's trees that lie below /tmp, the outermost of nested ones only.
// A tree in a root that every sandbox makes fresh cannot be kept beside that root.
std::vector<std::string> trees_below_tmp() {
    std::vector<std::string> found;
    for (const char *tree : kTrees) {
        char real[PATH_MAX];
        if (realpath(tree, real) == nullptr) continue;
        const std::string path = real;
        if (path == "/tmp" || inside(path, kLockRoot) || inside(path, kStoreParent)) {
            std::fprintf(stderr,
                         "sandbox: the tree %s lies where the tests need a fresh, empty %s: "
                         "build from a checkout outside /tmp/dravretention and /usr/drav/etc "
                         "(below /tmp is fine)\n",
                         path.c_str(), inside(path, kStoreParent) ? kStoreParent : kLockRoot);
            std::exit(125);
        }
        if (!inside(path, "/tmp")) continue;
        bool covered = false;
        for (std::string &other : found) {
            if (inside(path, other)) covered = true;
            if (inside(other, path)) other = path;
        }
        if (!covered) found.push_back(path);
    }
    return found;
}

// Detached copies of the mounts at each tree, made before /tmp is covered.
std::vector<int> copy_trees(const std::vector<std::string> &trees) {
    std::vector<int> copies;
    for (const std::string &tree : trees) {
        const int copy = static_cast<int>(
            open_tree(AT_FDCWD, tree.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
        if (copy < 0) die(tree.c_str());
        copies.push_back(copy);
    }
    return copies;
}

// Each copy at its tree's own path on the fresh /tmp, its parents made as plain directories.
void lay_back(const std::vector<std::string> &trees, const std::vector<int> &copies) {
    for (size_t i = 0; i < trees.size(); ++i) {
        for (size_t slash = trees[i].find('/', 5); slash != std::string::npos;
             slash = trees[i].find('/', slash + 1))
            if (mkdir(trees[i].substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
                die(trees[i].c_str());
        if (mkdir(trees[i].c_str(), 0755) != 0 && errno != EEXIST) die(trees[i].c_str());
        if (move_mount(copies[i], "", AT_FDCWD, trees[i].c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
            die(trees[i].c_str());
        close(copies[i]);
    }
}

// Detaches every mount stacked on where until the device below shows, whatever lies under it.
void detach_down_to(const char *where, dev_t below) {
    while (is_directory(where) && device_of(where) != below)
        if (umount2(where, MNT_DETACH) != 0) die(where);
}

// Anything but a directory at the store's parents is removed, in the overlay only.
void make_store_parents() {
    for (const char *dir : {"/usr/drav", kStoreParent}) {
        if (!is_directory(dir) && unlink(dir) != 0 && errno != ENOENT) die(dir);
        if (mkdir(dir, 0755) != 0 && errno != EEXIST) die(dir);
    }
}

// A fresh /run that holds the machine's entries, each laid back in place (a bound copy of each
// directory, file or socket, a symlink made again), so that what a test makes at the top of
// /run (the lock of root's turns at the lock root) is the sandbox's own.
void fresh_run() {
    struct Entry {
        std::string name;
        int copy;  // -1 for a symlink
        std::string target;
        bool directory;
    };
    std::vector<Entry> entries;
    DIR *run = opendir("/run");
    if (run == nullptr) return;  // no /run to keep: the library falls back without one
    while (const dirent *entry = readdir(run)) {
        const std::string name = entry->d_name;
        // The library's own entry starts absent, as on a booted machine: a bound copy of the
        // machine's would share its lock with the machine and could not be removed.
        if (name == "." || name == ".." || name == "dravretention.lock") continue;
        const std::string path = "/run/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        Entry kept{name, -1, "", S_ISDIR(st.st_mode)};
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
            if (length < 0) continue;
            kept.target.assign(target, static_cast<size_t>(length));
        } else {
            kept.copy = static_cast<int>(open_tree(
                AT_FDCWD, path.c_str(),
                OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_SYMLINK_NOFOLLOW));
            if (kept.copy < 0) continue;  // what cannot be copied is left out
        }
        entries.push_back(kept);
    }
    closedir(run);
    mount_tmpfs("/run", "mode=0755");
    for (const Entry &entry : entries) {
        const std::string path = "/run/" + entry.name;
        if (entry.copy < 0) {
            if (symlink(entry.target.c_str(), path.c_str()) != 0) die(path.c_str());
            continue;
        }
        const int status = entry.directory
                               ? mkdir(path.c_str(), 0755)
                               : close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (status != 0) die(path.c_str());
        if (move_mount(entry.copy, "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
            // Removed from the machine's /run since it was listed: left out, as it is there.
            if (errno != ENOENT) die(path.c_str());
            if ((entry.directory ? rmdir(path.c_str()) : unlink(path.c_str())) != 0)
                die(path.c_str());
        }
        close(entry.copy);
    }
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
    const std::vector<std::string> trees = trees_below_tmp();
    const std::vector<int> copies = copy_trees(trees);
    mount_tmpfs("/tmp", "mode=1777");
    made.tmp_below = device_of("/tmp");
    if (mkdir("/tmp/.usr-upper", 0755) != 0 || mkdir("/tmp/.usr-work", 0755) != 0)
        die("overlay dirs");
    if (mount("drav-sandbox", "/usr", "overlay", 0,
              "lowerdir=/usr,upperdir=/tmp/.usr-upper,workdir=/tmp/.usr-work") != 0)
        die("overlay on /usr");
    made.usr = device_of("/usr");
    make_store_parents();
    mount_tmpfs("/tmp", "mode=1777");
    lay_back(trees, copies);
    mount_tmpfs(kStoreParent, "mode=0755");
    fresh_run();
    made.entered = true;
}

void renew_roots() {
    if (!made.entered) {
        std::fprintf(stderr, "sandbox: renew_roots outside a sandbox\n");
        std::exit(125);
    }
    const std::vector<std::string> trees = trees_below_tmp();
    const std::vector<int> copies = copy_trees(trees);
    detach_down_to("/tmp", made.tmp_below);
    for (const char *dir : {"/usr", "/usr/drav", kStoreParent}) detach_down_to(dir, made.usr);
    make_store_parents();
    mount_tmpfs("/tmp", "mode=1777");
    lay_back(trees, copies);
    mount_tmpfs(kStoreParent, "mode=0755");
}

}  // namespace drav::test
