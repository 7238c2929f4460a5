// The sandbox itself: whatever the machine holds at /usr/drav/etc, and whatever it does there
// while a sandbox runs, a write inside the sandbox never lands on the machine. A namespace of the
// test's own plays the machine, and a sandbox is entered inside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "retention_helpers.h"
#include "sandbox.h"
#include "support.h"

namespace {

using namespace drav::test;

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe() {
        close(fd[0]);
        close(fd[1]);
    }
    void signal() const { (void)!write(fd[1], "x", 1); }
    void close_writer() {
        close(fd[1]);
        fd[1] = -1;
    }
    bool wait() const {
        char byte;
        return read(fd[0], &byte, 1) == 1;
    }
};

// In a namespace of its own, the "machine" puts a directory at real (and a symlink to it at
// /usr/drav/etc when they differ), starts a sandbox, then removes real and makes it again, as an
// administrator's rm -rf and reinstall would. The sandbox then writes a policy. 0 when the write
// succeeded and nothing reached the machine's directory.
int machine_changes_under_a_sandbox(const char *real) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        return 10;
    if (mount("machine", "/usr/drav", "tmpfs", 0, "mode=0755") != 0 || mkdir(real, 0755) != 0)
        return 11;
    if (std::string(real) != "/usr/drav/etc" && symlink(real, "/usr/drav/etc") != 0) return 12;
    Pipe ready, go;
    const pid_t sandboxed = start_child([&] {
        enter_sandbox();
        ready.signal();
        if (!go.wait()) return 20;
        return DRAVRETENTIONSetPolicyInfo("p", "n", &kOnesPolicy) == 0 ? 0 : 21;
    });
    ready.close_writer();  // a sandbox that could not be made ends the wait
    if (!ready.wait()) return wait_child(sandboxed);
    const bool remade = rmdir(real) == 0 && mkdir(real, 0755) == 0;
    go.signal();
    const int written = wait_child(sandboxed);
    if (!remade) return 14;
    if (written != 0) return written;
    return exists(std::string(real) + "/dravretention") ? 30 : 0;
}

TEST(Sandbox, AWriteNeverReachesTheMachineWhateverItHoldsOrChanges) {
    for (const char *real : {"/usr/drav/etc", "/usr/drav/elsewhere"}) {
        SCOPED_TRACE(real);
        // 30: the sandbox's write landed in the machine's directory.
        EXPECT_EQ(run_in_child([real] { return machine_changes_under_a_sandbox(real); }), 0);
    }
}

// mkdir -p.
bool make_directories(const std::string &path) {
    for (size_t slash = 0; (slash = path.find('/', slash + 1)) != std::string::npos;)
        mkdir(path.substr(0, slash).c_str(), 0755);
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// A program of the build tree, run from inside the sandbox: 0 when it ran.
int runs(const char *program) {
    return run_in_child([program] {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        execl(program, program, "--help", static_cast<char *>(nullptr));
        return 127;
    });
}

// Inside the sandbox: the build tree, its library and its programs are where they were, and the
// lock root and the rest of /tmp are fresh. 0 when all hold.
int build_tree_kept(const std::string &machine_file) {
    if (!exists(DRAV_BUILD_TREE "/CMakeCache.txt")) return 30;
    if (!exists(DRAV_LIBRARY)) return 31;
    if (runs(DRAV_SANDBOX_RUNNER) != 0) return 32;
    if (exists(kLockRoot) || exists(machine_file)) return 33;
    return 0;
}

// In a namespace of its own, the "machine" moves the build tree below /tmp, to there, and leaves
// a symlink at its old path, as a checkout cloned below /tmp is; it also puts a lock root and a
// file of its own in /tmp. Then a sandbox is entered, and its roots renewed. 0 when the build
// tree stays visible through both; the sandbox's status when it refused.
int sandbox_with_build_tree_at(const std::string &there) {
    const std::string tree = DRAV_BUILD_TREE;
    const std::string parent = tree.substr(0, tree.rfind('/'));
    if (parent.empty() || parent == "/tmp" || !there.starts_with("/tmp/")) return 10;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        return 11;
    const int copy = static_cast<int>(
        open_tree(AT_FDCWD, tree.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
    if (copy < 0 || mount("machine", "/tmp", "tmpfs", 0, "mode=1777") != 0) return 12;
    if (!make_directories(there) ||
        move_mount(copy, "", AT_FDCWD, there.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
        return 13;
    close(copy);
    // The parent is made again where the machine's fresh /tmp hid it (a build tree below /tmp).
    if (!make_directories(parent) ||
        mount("machine", parent.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
        symlink(there.c_str(), tree.c_str()) != 0)
        return 14;
    mkdir(kLockRoot, 0755);
    write_file("/tmp/machine-file", "the machine's");
    return run_in_child([] {
        enter_sandbox();
        if (const int status = build_tree_kept("/tmp/machine-file")) return status;
        write_file("/tmp/made-by-a-case", "");
        mkdir(kLockRoot, 0755);
        renew_roots();
        if (const int status = build_tree_kept("/tmp/made-by-a-case")) return status + 10;
        return 0;
    });
}

// A checkout cloned below /tmp builds and tests there: the sandbox's fresh /tmp keeps the build
// tree. One at the lock root cannot be kept beside a fresh lock root, and the sandbox says so.
TEST(Sandbox, ABuildTreeBelowTmpStaysVisible) {
    struct Case {
        const char *there;  // where the machine moves the build tree
        int status;  // 30-33, 40-43: a check of build_tree_kept failed before or after the renewal
    };
    for (const Case &c : {Case{"/tmp/moved/build", 0}, Case{"/tmp/dravretention/build", 125}}) {
        SCOPED_TRACE(c.there);
        EXPECT_EQ(run_in_child([&c] { return sandbox_with_build_tree_at(c.there); }), c.status);
    }
}

// In a namespace of its own, the "machine" has a /run of its own holding the lock of root's turns
// and another entry; a sandbox entered there starts without that lock and keeps the other entry,
// and what a case does with its own lock never reaches the machine's. 0 when all hold.
int machine_run_lock_stays_out() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        return 10;
    if (mount("machine", "/run", "tmpfs", 0, "mode=0755") != 0) return 11;
    write_file("/run/dravretention.lock", "the machine's");
    write_file("/run/machine-entry", "kept");
    const int sandboxed = run_in_child([] {
        enter_sandbox();
        if (exists("/run/dravretention.lock")) return 20;
        if (!exists("/run/machine-entry")) return 21;
        write_file("/run/dravretention.lock", "");
        return unlink("/run/dravretention.lock") == 0 ? 0 : 22;
    });
    if (sandboxed != 0) return sandboxed;
    return read_file("/run/dravretention.lock") == "the machine's" ? 0 : 30;
}

TEST(Sandbox, TheMachinesLockOfRootsTurnsStaysOutside) {
    // 20: the machine's lock was bound into the sandbox; 22: a case could not remove its own.
    EXPECT_EQ(run_in_child(machine_run_lock_stays_out), 0);
}

}  // namespace
