// A record is read and written in the directory that the walk from the store root opened, even
// when the pair's name leads elsewhere a moment later: the pair's directory is swapped for
// another pair's right after the walk opens it (the interposed open of syscall_recorder.h).
// And a store or lock directory that group or others may write, as a real second user (nobody)
// finds it, is refused by every operation, so that user can neither redirect a write nor plant
// a record, nor aim root's lock files elsewhere; a call of nobody's makes nothing in the trees;
// a read changes nothing on disk; and a failed first write leaves no directory behind, nor
// breaks another call's first write.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>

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

// Records and lock files are reached through /proc/self/fd: without /proc a stored pair fails to
// read (it never reads as not configured) and a write fails, with errno ENOSYS, which says that
// what the call needs of the system is missing (a missing file would be ENOENT).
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
        if (errno != ENOSYS) return 5;
        if (DRAVRETENTIONGetPolicyTimezone("p", "n", zone) != -1) return 3;
        if (errno != ENOSYS) return 5;
        if (DRAVRETENTIONSetPolicyInfo("p", "n", &kNew) != -1) return 4;
        if (errno != ENOSYS) return 5;
        int handle = -1;
        if (DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_SHARED, &handle) != 0) return 6;
        if (errno != ENOSYS) return 5;
        return 0;
    });
    EXPECT_EQ(status, 0) << "10: setup; 1-3: a read that did not fail; 4: a write that did not; "
                            "5: errno not ENOSYS; 6: a lock granted";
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
    wipe_roots();
    remove_tree("/tmp/theirs");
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

// Runs body as nobody in a forked child; body's result, 99 when the switch failed.
int as_nobody(const std::function<int()> &body) {
    return run_in_child([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            return 99;
        return body();
    });
}

// The lock tree is held as the store is: with the lock tree's prefix directory open to
// everyone, nobody swaps the pair's lock directory with a symlink to a directory of root's
// files, over and over (RENAME_EXCHANGE), while root reads and writes the pair. Every call is
// refused, and root's files there keep their mode: a lock file is only ever opened through the
// directory that the walk opened and checked.
TEST(StoreWalk, ALockDirectoryThatOthersMayWriteIsRefusedAndLeadsRootNowhere) {
    if (!can_become_nobody()) GTEST_SKIP() << "cannot switch to uid 65534 here";
    wipe_roots();
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "home", &kMine), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("tank", "home", "UTC0"), 0);
    const std::string prefix_dir = std::string(kLockRoot) + "/tank";
    const std::string home = prefix_dir + "/home", link = prefix_dir + "/link";
    ASSERT_EQ(chmod(prefix_dir.c_str(), 0777), 0);
    const std::string victim = "/tmp/victim";
    remove_tree(victim);
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
    for (const char *file : {"/policy", "/timezone"}) write_file(victim + file, "precious", 0644);
    const pid_t attacker = start_as_nobody([&] {
        if (symlink(victim.c_str(), link.c_str()) != 0) _exit(1);
        for (;;) renameat2(AT_FDCWD, home.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    ASSERT_GT(attacker, 0);

    const long rounds = bound("DRAV_NOBODY_ROUNDS", 3000);
    long refused = 0, other = 0;
    for (long i = 0; i < rounds; ++i) {
        RETENTION_POLICY policy{};
        char zone[RETENTION_TZ_BUF_SIZE];
        int handle = -1;
        errno = 0;
        for (const int result :
             {DRAVRETENTIONGetPolicyTimezone("tank", "home", zone),
              DRAVRETENTIONGetPolicyInfo("tank", "home", &policy),
              DRAVRETENTIONSetPolicyTimezone("tank", "home", "UTC0"),
              DRAVRETENTIONTimezoneLock("tank", "home", CORE_LOCK_SHARED, &handle) == 0 ? -1 : 0}) {
            if (result == -1 && errno == EPERM)
                ++refused;
            else
                ++other;
        }
        if (handle != -1) DRAVRETENTIONUnlock(handle);
    }
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    figures("nobody_lock_tree", "calls=" + std::to_string(rounds * 4) + " refused=" +
                                    std::to_string(refused) + " other=" + std::to_string(other));
    EXPECT_EQ(other, 0) << "a call went ahead in a lock directory that others may write";
    for (const char *file : {"/policy", "/timezone"}) {
        auto st = stat_of(victim + file);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->st_mode & 07777, 0644u) << file;
        EXPECT_EQ(read_file(victim + file), "precious") << file;
    }
    EXPECT_EQ(entries(victim).size(), 2u);

    // Once the directory is narrowed again (and the pair's lock directory is back in place),
    // the pair works as before.
    auto at_home = stat_of(home);
    if (at_home && S_ISLNK(at_home->st_mode)) {
        ASSERT_EQ(renameat2(AT_FDCWD, home.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(chmod(prefix_dir.c_str(), 0755), 0);
    RETENTION_POLICY policy{};
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &policy), 0);
    EXPECT_EQ(fields(policy), fields(kMine));
    remove_tree(victim);
}

// A call that user 0 does not make never makes a root or anything under one: on fresh roots,
// and beside a pair that root made, every kind of call fails with EPERM and the trees stay as
// they were.
TEST(StoreWalk, ACallNotMadeByRootMakesNothing) {
    if (!can_become_nobody()) GTEST_SKIP() << "cannot switch to uid 65534 here";
    const std::function<int()> calls[] = {
        [] { return DRAVRETENTIONSetPolicyInfo("q", "m", &kNew); },
        [] { return DRAVRETENTIONSetPolicyTimezone("q", "m", "UTC0"); },
        [] {
            RETENTION_POLICY policy{};
            return DRAVRETENTIONGetPolicyInfo("q", "m", &policy);
        },
        [] {
            char zone[RETENTION_TZ_BUF_SIZE];
            return DRAVRETENTIONGetPolicyTimezone("q", "m", zone);
        },
        [] {
            int handle = -1;
            return DRAVRETENTIONPolicyLock("q", "m", CORE_LOCK_SHARED, &handle) != 0 ? 0 : -1;
        },
        [] { return DRAVRETENTIONRenamePolicy("q", "m", "o"); },
        [] { return DRAVRETENTIONRemovePolicy("q", "m"); },
        [] {
            return DRAVRETENTIONJsonSetPolicyTimezone(R"({"prefix":"q","name":"m","posixTz":""})");
        },
        [] { return DRAVRETENTIONEnsureConfigDirectories(kLockRoot, "q", "m"); },
        [] { return DRAVRETENTIONEnsureConfigDirectories(kStoreRoot, "q", "m"); },
    };
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh roots" : "beside a pair of root's");
        wipe_roots();
        if (!fresh) {
            ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kMine), 0);
        }
        std::vector<std::string> before_store = entries(kStoreRoot),
                                 before_locks = entries(kLockRoot);
        for (size_t i = 0; i < std::size(calls); ++i) {
            SCOPED_TRACE(i);
            const int status = as_nobody([&] {
                errno = 0;
                if (calls[i]() != -1) return 1;
                return errno == EPERM ? 0 : 2;
            });
            EXPECT_EQ(status, 0) << "1: the call succeeded; 2: errno not EPERM";
            EXPECT_EQ(exists(kStoreRoot), !fresh);
            EXPECT_EQ(exists(kLockRoot), !fresh);
            EXPECT_EQ(entries(kStoreRoot), before_store);
            EXPECT_EQ(entries(kLockRoot), before_locks);
        }
    }
}

// The facts of every file and directory under both roots that a change would alter: owner,
// mode, and the times of its last change of contents and of its inode.
std::map<std::string, std::tuple<uid_t, gid_t, mode_t, long, long>> tree_facts() {
    std::map<std::string, std::tuple<uid_t, gid_t, mode_t, long, long>> facts;
    for (const std::string root : {kStoreRoot, kLockRoot}) {
        std::vector<std::string> dirs{root};
        while (!dirs.empty()) {
            const std::string dir = dirs.back();
            dirs.pop_back();
            for (const std::string &entry : entries(dir)) dirs.push_back(dir + "/" + entry);
            auto st = stat_of(dir);
            if (!st) continue;
            facts[dir] = {st->st_uid, st->st_gid, st->st_mode,
                          st->st_mtim.tv_sec * 1000000000L + st->st_mtim.tv_nsec,
                          st->st_ctim.tv_sec * 1000000000L + st->st_ctim.tv_nsec};
        }
    }
    return facts;
}

int list_one(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extraDropNum) {
    *targets = static_cast<RETENTION_TARGET *>(calloc(1, sizeof(RETENTION_TARGET)));
    if (*targets == nullptr) return -1;
    std::strcpy((*targets)->id, "a");
    (*targets)->time = 1709258400u;
    *count = 1;
    *extraDropNum = 0;
    return 0;
}

// Reads change nothing on disk where the directories are as they should be: no directory is
// made or re-owned and no file changes, as the inodes' change times show.
TEST(StoreWalk, ReadsLeaveTheDiskAlone) {
    wipe_roots();
    const RETENTION_POLICY policy = {.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 1};
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &policy), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", "UTC0"), 0);
    const auto before = tree_facts();
    usleep(20000);  // a change from now on has a later time than any of before
    const std::pair<const char *, std::function<int()>> reads[] = {
        {"policy",
         [] {
             RETENTION_POLICY read{};
             return DRAVRETENTIONGetPolicyInfo("p", "n", &read);
         }},
        {"timezone",
         [] {
             char zone[RETENTION_TZ_BUF_SIZE];
             return DRAVRETENTIONGetPolicyTimezone("p", "n", zone);
         }},
        {"JSON policy",
         [] {
             char *json = nullptr;
             const int result =
                 DRAVRETENTIONJsonGetPolicyInfo(R"({"prefix":"p","name":"n"})", &json);
             DLIBCStrPut(json);
             return result;
         }},
        {"run", [] { return DRAVRETENTIONRunPolicy("p", "n", list_one, nullptr, nullptr); }},
        {"shared lock",
         [] {
             int handle = -1;
             if (DRAVRETENTIONTimezoneLock("p", "n", CORE_LOCK_SHARED, &handle) == 0) return -1;
             return DRAVRETENTIONUnlock(handle);
         }},
    };
    for (const auto &[what, read] : reads) {
        SCOPED_TRACE(what);
        EXPECT_EQ(read(), 0);
        EXPECT_EQ(tree_facts(), before);
    }
}

// A first write that fails takes away the directories it made: the pair reads as before, and
// the store holds no empty directory that the next call would take for the pair's. The write
// of the record's file fails here because the process may write no byte (RLIMIT_FSIZE 0).
TEST(StoreWalk, AFailedFirstWriteLeavesNoDirectoryBehind) {
    wipe_roots();
    auto fails_to_write = [](const char *prefix, const char *name) {
        return run_in_child([=] {
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit none = {0, 0};
            if (setrlimit(RLIMIT_FSIZE, &none) != 0) return 10;
            return DRAVRETENTIONSetPolicyInfo(prefix, name, &kNew) == -1 ? 0 : 1;
        });
    };
    // With no store root at all, beside a prefix of its own, and beside a pair.
    ASSERT_EQ(fails_to_write("p", "fresh"), 0);
    EXPECT_FALSE(exists(kStoreRoot));
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kMine), 0);
    ASSERT_EQ(fails_to_write("q", "fresh"), 0);
    ASSERT_EQ(fails_to_write("p", "fresh"), 0);
    EXPECT_EQ(entries(kStoreRoot), std::vector<std::string>{"p"});
    EXPECT_EQ(entries(std::string(kStoreRoot) + "/p"), std::vector<std::string>{"n"});
    RETENTION_POLICY read{};
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", "fresh", &read), 1);
}

// A first write that fails beside another first write: its clean-up takes away directories
// that the other call found or made a moment before (a fresh store root, prefix or pair
// directory), yet the other call succeeds, and its record is stored where it reads back.
// The two start together, round after round, in fresh directories.
TEST(StoreWalk, AFailedFirstWriteNeverBreaksAnotherFirstWrite) {
    struct Go {
        std::atomic<int> ready, go;
    };
    void *memory =
        mmap(nullptr, sizeof(Go), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Go *shared = new (memory) Go{};
    auto together = [shared] {
        ++shared->ready;
        while (shared->go.load() == 0) {
        }
    };
    // The other call: another pair of the prefix, or the other record of the same pair.
    const std::pair<const char *, bool> cases[] = {{"another pair", false},
                                                   {"the other record", true}};
    const long rounds = bound("DRAV_FIRST_WRITE_ROUNDS", 200);
    for (const auto &[what, same_pair] : cases) {
        SCOPED_TRACE(what);
        wipe_roots();
        long failures = 0;
        for (long round = 0; round < rounds && failures < 3; ++round) {
            if (round % 50 == 0) wipe_roots();  // a fresh store root now and then
            const std::string prefix = "r" + std::to_string(round);
            const std::string other = same_pair ? "a" : "b";
            shared->ready = 0;
            shared->go = 0;
            const pid_t failing = start_child([&] {
                signal(SIGXFSZ, SIG_IGN);
                const struct rlimit none = {0, 0};
                if (setrlimit(RLIMIT_FSIZE, &none) != 0) return 10;
                together();
                return DRAVRETENTIONSetPolicyInfo(prefix.c_str(), "a", &kNew) == -1 ? 0 : 1;
            });
            const pid_t writing = start_child([&] {
                together();
                if (DRAVRETENTIONSetPolicyTimezone(prefix.c_str(), other.c_str(), "UTC0") == 0)
                    return 0;
                return errno == 0 ? 1 : 100 + errno;
            });
            while (shared->ready.load() < 2) {
            }
            shared->go = 1;
            EXPECT_EQ(wait_child(failing), 0);
            const int written = wait_child(writing);
            EXPECT_EQ(written, 0) << "round " << round << ": 100 + errno";
            char zone[RETENTION_TZ_BUF_SIZE] = {};
            EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), other.c_str(), zone), 0)
                << "round " << round;
            EXPECT_STREQ(zone, "UTC0");
            if (written != 0) ++failures;
            if (!same_pair) {
                EXPECT_FALSE(exists(store_dir(prefix, "a"))) << "round " << round;
            }
        }
    }
    munmap(memory, sizeof(Go));
}

}  // namespace
