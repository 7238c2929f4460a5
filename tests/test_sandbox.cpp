// The sandbox itself: whatever the machine holds at /usr/drav/etc, and whatever it does there
// while a sandbox runs, a write inside the sandbox never lands on the machine. A namespace of the
// test's own plays the machine, and a sandbox is entered inside it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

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
    if (!ready.wait()) return 13;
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

}  // namespace
