// A record is read and written in the directory that the walk from the store root opened, even
// when the pair's name leads elsewhere a moment later: the pair's directory is swapped for
// another pair's right after the walk opens it (the interposed open of syscall_recorder.h).
// And a store directory that group or others may write, as a real second user (nobody) finds
// it, is refused by every operation, so that user can neither redirect a write nor plant a
// record.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "hardening.h"
#include "store_support.h"
#include "syscall_recorder.h"

namespace {

using namespace drav::test;
using namespace drav::test::hardening;

const RETENTION_POLICY kMine = policy_of(1);
const RETENTION_POLICY kOther = policy_of(2);
const RETENTION_POLICY kNew = policy_of(3);

// Swaps p/n for p/other (which moves to p/n) once, right after the walk opened p/n.
class SwapAfterWalk {
public:
    SwapAfterWalk() {
        after_each_open([this](const std::string &path) {
            if (swapped_ || path != store_dir("p", "n")) return;
            swapped_ = true;
            if (rename(store_dir("p", "n").c_str(), store_dir("p", "moved").c_str()) != 0 ||
                rename(store_dir("p", "other").c_str(), store_dir("p", "n").c_str()) != 0)
                ADD_FAILURE() << "swap failed: " << std::strerror(errno);
        });
    }
    ~SwapAfterWalk() { after_each_open({}); }
    bool swapped() const { return swapped_; }

private:
    bool swapped_ = false;
};

RETENTION_POLICY stored(const char *name) {
    RETENTION_POLICY policy{};
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", name, &policy), 0) << name;
    return policy;
}

TEST(StoreWalk, RecordsAreReadAndWrittenInTheDirectoryThatTheWalkOpened) {
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "a write" : "a read");
        wipe_roots();
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kMine), 0);
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "other", &kOther), 0);
        RETENTION_POLICY read{};
        {
            SwapAfterWalk swap;
            if (write)
                EXPECT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kNew), 0);
            else
                EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &read), 0);
            ASSERT_TRUE(swap.swapped());
        }
        if (!write) {
            EXPECT_EQ(fields(read), fields(kMine)) << "read the record of the directory swapped in";
        }
        // The directory that was opened holds what the write wrote; the one swapped in is
        // untouched.
        EXPECT_EQ(fields(stored("moved")), fields(write ? kNew : kMine));
        EXPECT_EQ(fields(stored("n")), fields(kOther));
    }
}

// Records go through /proc/self/fd: without /proc a stored pair fails to read (it never reads
// as not configured) and a write fails.
TEST(StoreWalk, WithoutProcARecordCallFailsAndNeverReadsAsNotConfigured) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kMine), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", "UTC0"), 0);
    const int status = run_in_child([] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return 10;
        RETENTION_POLICY policy{};
        char zone[RETENTION_TZ_BUF_SIZE];
        if (DRAVRETENTIONGetPolicyInfo("p", "n", &policy) != -1) return 1;
        if (DLIBCErrGet() != CORE_ERR_IO) return 2;
        if (DRAVRETENTIONGetPolicyTimezone("p", "n", zone) != -1) return 3;
        if (DRAVRETENTIONSetPolicyInfo("p", "n", &kNew) != -1) return 4;
        return 0;
    });
    EXPECT_EQ(status, 0) << "10: setup; 1-3: a read that did not fail; 4: a write that did not";
    EXPECT_EQ(fields(stored("n")), fields(kMine));
}

constexpr uid_t kNobody = 65534;

// Runs body as nobody in a forked child that runs until stop is set; its pid.
pid_t start_as_nobody(const std::function<void()> &body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(99);
        body();
        _exit(0);
    }
    return pid;
}

bool can_become_nobody() {
    return run_in_child([] {
               return setresgid(kNobody, kNobody, kNobody) == 0 &&
                              setresuid(kNobody, kNobody, kNobody) == 0
                          ? 0
                          : 1;
           }) == 0;
}

TEST(StoreWalk, ADirectoryThatOthersMayWriteIsRefusedAndNobodyCannotRedirect) {
    if (!can_become_nobody()) GTEST_SKIP() << "cannot switch to uid 65534 here";
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kMine), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", "UTC0"), 0);
    // The prefix directory is opened up to everyone, as a careless administrator might.
    const std::string prefix_dir = std::string(kStoreRoot) + "/p";
    ASSERT_EQ(chmod(prefix_dir.c_str(), 0777), 0);
    // nobody's own directory, with a record of theirs, that they swap in and out for p/n.
    const std::string theirs = "/tmp/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    const pid_t attacker = start_as_nobody([&] {
        const std::string n = store_dir("p", "n"), kept = store_dir("p", "kept");
        for (;;) {
            if (rename(n.c_str(), kept.c_str()) == 0) {
                symlink(theirs.c_str(), n.c_str());
                unlink(n.c_str());
                rename(kept.c_str(), n.c_str());
            }
        }
    });
    ASSERT_GT(attacker, 0);

    const long rounds = bound("DRAV_NOBODY_ROUNDS", 3000);
    long refused = 0, other = 0;
    for (long i = 0; i < rounds; ++i) {
        RETENTION_POLICY policy = kNew;
        char zone[RETENTION_TZ_BUF_SIZE];
        errno = 0;
        for (const int result : {DRAVRETENTIONSetPolicyInfo("p", "n", &policy),
                                 DRAVRETENTIONGetPolicyInfo("p", "n", &policy),
                                 DRAVRETENTIONSetPolicyTimezone("p", "n", "UTC0"),
                                 DRAVRETENTIONGetPolicyTimezone("p", "n", zone)}) {
            if (result == -1 && errno == EPERM)
                ++refused;
            else
                ++other;
        }
    }
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    // Rename and remove are refused too, and touch nothing.
    errno = 0;
    EXPECT_EQ(DRAVRETENTIONRenamePolicy("p", "n", "m"), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "n"), -1);
    EXPECT_EQ(errno, EPERM);
    figures("nobody", "calls=" + std::to_string(rounds * 4) + " refused=" +
                          std::to_string(refused) + " other=" + std::to_string(other));
    EXPECT_EQ(other, 0) << "a call went ahead in a directory that others may write";
    // Nothing landed in their directory, and nothing there became root's.
    std::vector<std::string> landed = files_below(theirs);
    EXPECT_EQ(landed, std::vector<std::string>{});

    // Once the directory is narrowed again, everything works, and the pair is whole. (The
    // attacker may have been stopped with the pair moved away and its link in place.)
    if (exists(store_dir("p", "kept"))) {
        unlink(store_dir("p", "n").c_str());
        ASSERT_EQ(rename(store_dir("p", "kept").c_str(), store_dir("p", "n").c_str()), 0);
    }
    ASSERT_EQ(chmod(prefix_dir.c_str(), 0755), 0);
    RETENTION_POLICY policy{};
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &policy), 0);
    EXPECT_EQ(fields(policy), fields(kMine));
    EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "n"), 0);
}

}  // namespace
