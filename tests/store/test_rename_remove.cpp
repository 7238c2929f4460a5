// Renaming and removing a pair's store directory: result tables, argument checks, the locks
// they take and give back, and two renames in opposite directions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "retention_helpers.h"
#include "store_support.h"

using namespace drav::test;

namespace {

// Each pair's records carry its origin: the policy's hourly count is the first character of
// the name it was written under, the timezone is that name.
void write_policy(const std::string &prefix, const std::string &name) {
    const RETENTION_POLICY policy =
        RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                         .hourlyRetainNum = static_cast<unsigned char>(name[0]),
                         .dailyRetainNum = 2,
                         .weeklyRetainNum = 3,
                         .monthlyRetainNum = 4,
                         .yearlyRetainNum = 5,
                         .recentlyRetainNum = 6};
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(prefix.c_str(), name.c_str(), &policy), 0);
}
void write_timezone(const std::string &prefix, const std::string &name) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone(prefix.c_str(), name.c_str(), name.c_str()), 0);
}
void write_both(const std::string &prefix, const std::string &name) {
    write_policy(prefix, name);
    write_timezone(prefix, name);
}

// "<policy origin>/<timezone>", "-" for a record that is not configured, "!" for a failure.
std::string describe(const std::string &prefix, const std::string &name) {
    RETENTION_POLICY policy = RETENTION_POLICY{.policyType = 0};
    std::string out;
    switch (DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &policy)) {
        case 0:
            out = std::string(1, static_cast<char>(policy.hourlyRetainNum));
            break;
        case 1:
            out = "-";
            break;
        default:
            out = "!";
            break;
    }
    char buffer[RETENTION_TZ_BUF_SIZE];
    switch (DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), buffer)) {
        case 0:
            out += "/" + std::string(buffer);
            break;
        case 1:
            out += "/-";
            break;
        default:
            out += "/!";
            break;
    }
    return out;
}

TEST(RenamePolicy, ResultsAndRecordsAfterwards) {
    LockProbe probe;
    struct Case {
        const char *what;
        std::function<void(const std::string &prefix)> setup;
        const char *oldName;
        const char *newName;
        int expected;
        const char *oldAfter;
        const char *newAfter;
    };
    const Case cases[] = {
        {"both records move", [](auto &p) { write_both(p, "a"); }, "a", "b", 0, "-/-", "a/a"},
        {"a policy alone moves", [](auto &p) { write_policy(p, "a"); }, "a", "b", 0, "-/-", "a/-"},
        {"a timezone alone moves", [](auto &p) { write_timezone(p, "a"); }, "a", "b", 0, "-/-",
         "-/a"},
        {"never written, prefix missing", [](auto &) {}, "a", "b", -1, "-/-", "-/-"},
        {"never written, prefix present", [](auto &p) { write_both(p, "z"); }, "a", "b", -1, "-/-",
         "-/-"},
        {"onto a name with records",
         [](auto &p) {
             write_both(p, "a");
             write_both(p, "b");
         },
         "a", "b", -1, "a/a", "b/b"},
        {"onto an empty directory",
         [](auto &p) {
             write_both(p, "a");
             ASSERT_EQ(mkdir(store_dir(p, "b").c_str(), 0755), 0);
         },
         "a", "b", 0, "-/-", "a/a"},
        // The pair's own locks are asked for again; they must be granted, not waited for.
        {"onto itself", [](auto &p) { write_both(p, "a"); }, "a", "a", 0, "a/a", "a/a"},
        {"onto itself, never written", [](auto &) {}, "a", "a", -1, "-/-", "-/-"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = "case" + std::to_string(index++);
        c.setup(prefix);
        EXPECT_EQ(DRAVRETENTIONRenamePolicy(prefix.c_str(), c.oldName, c.newName), c.expected);
        EXPECT_EQ(describe(prefix, c.oldName), c.oldAfter);
        EXPECT_EQ(describe(prefix, c.newName), c.newAfter);
        EXPECT_TRUE(probe.can_lock_all(prefix, {c.oldName, c.newName})) << "a lock was kept";
    }
}

// Locks that the calling thread holds itself are never waited for, the new name's neither: held
// exclusively they are its own to rename onto, and a shared hold, which the thread cannot make
// exclusive while it keeps it, refuses the rename at once rather than after every retry.
TEST(RenamePolicy, TheCallingThreadsOwnLocksOfTheNewNameAreAnsweredAtOnce) {
    LockProbe probe;
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, int>> held;  // lock ("policy"/"timezone") of "b"
        bool old_held_too;
        int expected;
    };
    const Case cases[] = {
        {"both exclusive", {{"policy", 1}, {"timezone", 1}}, false, 0},
        {"both exclusive, the old name's too", {{"policy", 1}, {"timezone", 1}}, true, 0},
        {"the timezone lock exclusive", {{"timezone", 1}}, false, 0},
        {"the policy lock shared", {{"policy", 0}}, false, -1},
        {"the timezone lock shared", {{"policy", 1}, {"timezone", 0}}, false, -1},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = "own" + std::to_string(index++);
        write_both(prefix, "a");
        std::vector<int> handles;
        auto hold = [&](const char *name, const char *lock, int mode) {
            int handle = -1;
            const auto take = std::strcmp(lock, "policy") == 0 ? DRAVRETENTIONPolicyLock
                                                               : DRAVRETENTIONTimezoneLock;
            ASSERT_NE(take(prefix.c_str(), name, mode, &handle), 0);
            handles.push_back(handle);
        };
        if (c.old_held_too) {
            hold("a", "policy", CORE_LOCK_EXCLUSIVE);
            hold("a", "timezone", CORE_LOCK_EXCLUSIVE);
        }
        for (const auto &[lock, exclusive] : c.held)
            hold("b", lock, exclusive ? CORE_LOCK_EXCLUSIVE : CORE_LOCK_SHARED);
        clear_error();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DRAVRETENTIONRenamePolicy(prefix.c_str(), "a", "b"), c.expected);
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.expected != 0) {
            EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BUSY);
        }
        // Far below the bound that retries against another holder would wait out.
        EXPECT_LT(took, std::chrono::milliseconds(CORE_LOCK_WAIT_MS / 2));
        for (int handle : handles) EXPECT_EQ(DRAVRETENTIONUnlock(handle), 0);
        EXPECT_EQ(describe(prefix, "a"), c.expected == 0 ? "-/-" : "a/a");
        EXPECT_EQ(describe(prefix, "b"), c.expected == 0 ? "a/a" : "-/-");
        EXPECT_TRUE(probe.can_lock_all(prefix, {"a", "b"})) << "a lock was kept";
    }
}

TEST(RenamePolicy, BadArgumentsRenameNothing) {
    LockProbe probe;
    // Null arguments come before any lock or file.
    for (int which = 0; which < 3; ++which) {
        const char *args[3] = {"p", "a", "b"};
        args[which] = nullptr;
        clear_error();
        EXPECT_EQ(DRAVRETENTIONRenamePolicy(args[0], args[1], args[2]), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    expect_no_root_touched();

    // A component that breaks the rule, wherever it stands, is refused before any lock is
    // taken, so it creates nothing under either root and renames nothing.
    struct Case {
        const char *prefix, *oldName, *newName;
    };
    const Case cases[] = {
        {"..", "a", "b"}, {"p/q", "a", "b"}, {"p", "..", "a"},  {"p", "a/x", "b"},
        {"p", "a", ".."}, {"p", "a", "."},   {"p", "a", "b/c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.oldName + " -> " + c.newName);
        clear_error();
        EXPECT_EQ(DRAVRETENTIONRenamePolicy(c.prefix, c.oldName, c.newName), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    expect_no_root_touched();

    write_both("p", "a");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.oldName + " -> " + c.newName);
        clear_error();
        EXPECT_EQ(DRAVRETENTIONRenamePolicy(c.prefix, c.oldName, c.newName), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        EXPECT_EQ(describe("p", "a"), "a/a");
        EXPECT_TRUE(probe.can_lock_all("p", {"a"}));
    }
    EXPECT_FALSE(exists(store_dir("p", "b")));
    EXPECT_FALSE(exists(std::string(kStoreRoot) + "/b"));
}

TEST(RenamePolicy, ALockThatCannotBeTakenRenamesNothing) {
    write_both("p", "a");
    std::filesystem::remove_all(kLockRoot);
    write_file(kLockRoot, "not a directory");
    EXPECT_EQ(DRAVRETENTIONRenamePolicy("p", "a", "b"), -1);
    EXPECT_TRUE(exists(store_file("p", "a", "policy")));
    EXPECT_FALSE(exists(store_dir("p", "b")));
}

// Two renames in opposite directions, each holding the locks the other asks for: neither waits
// out the lock bound (the new name's locks are only tried, then everything is given back), and
// the records stay whole under one name.
TEST(RenamePolicy, OppositeRenamesBothEnd) {
    write_both("p", "a");
    // The second rename, b -> a, already holds b's locks when the first, a -> b, starts; it
    // then asks for them again (granted to its own process) and for a's, which the first holds.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        alarm(120);  // a watchdog against waiting for ever, far beyond the lock wait bound
        close(go[1]);
        int policy = -1, timezone = -1;
        if (DRAVRETENTIONPolicyLock("p", "b", CORE_LOCK_EXCLUSIVE, &policy) == 0 ||
            DRAVRETENTIONTimezoneLock("p", "b", CORE_LOCK_EXCLUSIVE, &timezone) == 0)
            _exit(3);
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(3);
        usleep(200 * 1000);  // let the first rename take a's locks
        const int result = DRAVRETENTIONRenamePolicy("p", "b", "a");
        const bool timed_out = result != 0 && DLIBCErrGet() == CORE_ERR_BUSY;
        DRAVRETENTIONUnlock(policy);
        DRAVRETENTIONUnlock(timezone);
        _exit(result == 0 ? 0 : timed_out ? 2 : 1);
    }
    close(go[0]);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        alarm(120);
        close(go[1]);
        if (DRAVRETENTIONRenamePolicy("p", "a", "b") == 0) _exit(0);
        _exit(DLIBCErrGet() == CORE_ERR_BUSY ? 2 : 1);
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int statusFirst = 0, statusSecond = 0;
    ASSERT_EQ(waitpid(first, &statusFirst, 0), first);
    ASSERT_EQ(waitpid(second, &statusSecond, 0), second);
    ASSERT_TRUE(WIFEXITED(statusFirst))
        << "first rename killed by signal " << WTERMSIG(statusFirst);
    ASSERT_TRUE(WIFEXITED(statusSecond))
        << "second rename killed by signal " << WTERMSIG(statusSecond);
    ASSERT_NE(WEXITSTATUS(statusSecond), 3) << "the second rename could not take b's locks";
    EXPECT_NE(WEXITSTATUS(statusFirst), 2) << "the first rename waited out the lock bound";
    EXPECT_NE(WEXITSTATUS(statusSecond), 2) << "the second rename waited out the lock bound";
    const bool firstDone = WEXITSTATUS(statusFirst) == 0;
    const bool secondDone = WEXITSTATUS(statusSecond) == 0;
    // Wherever the records ended up, they are whole and under exactly one name.
    const bool atB = firstDone && !secondDone;
    EXPECT_EQ(describe("p", "a"), atB ? "-/-" : "a/a");
    EXPECT_EQ(describe("p", "b"), atB ? "a/a" : "-/-");
}

TEST(RemovePolicy, ResultsAndWhatIsLeft) {
    LockProbe probe;
    struct Case {
        const char *what;
        std::function<void(const std::string &prefix)> setup;
        int expected;
        bool dirLeft;
        int expectedErrno;  // on failure: of the first step that failed
    };
    const Case cases[] = {
        {"both records", [](auto &p) { write_both(p, "a"); }, 0, false, 0},
        {"a policy without a timezone", [](auto &p) { write_policy(p, "a"); }, 0, false, 0},
        // The policy file must be there, yet the rest is still cleared away.
        {"a timezone without a policy", [](auto &p) { write_timezone(p, "a"); }, -1, false, ENOENT},
        {"never written", [](auto &p) { write_both(p, "z"); }, -1, false, ENOENT},
        {"a further file in the directory",
         [](auto &p) {
             write_both(p, "a");
             write_file(store_file(p, "a", "notes"), "keep me");
         },
         -1, true, ENOTEMPTY},
        {"an empty directory", [](auto &p) { make_store_dirs(p, "a"); }, -1, false, ENOENT},
        // Two steps fail: the errno is the first one's.
        {"a timezone and a further file",
         [](auto &p) {
             write_timezone(p, "a");
             write_file(store_file(p, "a", "notes"), "keep me");
         },
         -1, true, ENOENT},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = "case" + std::to_string(index++);
        c.setup(prefix);
        errno = 0;
        EXPECT_EQ(DRAVRETENTIONRemovePolicy(prefix.c_str(), "a"), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(errno, c.expectedErrno) << std::strerror(errno);
        }
        EXPECT_FALSE(exists(store_file(prefix, "a", "policy")));
        EXPECT_FALSE(exists(store_file(prefix, "a", "timezone")));
        EXPECT_EQ(exists(store_dir(prefix, "a")), c.dirLeft);
        if (c.dirLeft) {
            EXPECT_EQ(read_file(store_file(prefix, "a", "notes")), "keep me");
        }
        EXPECT_EQ(describe(prefix, "a"), "-/-");
        // The lock files stay, and no lock is kept.
        EXPECT_TRUE(exists(std::string(kLockRoot) + "/" + prefix + "/a/policy"));
        EXPECT_TRUE(exists(std::string(kLockRoot) + "/" + prefix + "/a/timezone"));
        EXPECT_TRUE(probe.can_lock_all(prefix, {"a"})) << "a lock was kept";
    }
    EXPECT_EQ(describe("case3", "z"), "z/z") << "another pair was touched";
}

// A writer killed before its rename leaves a temporary file beside the records. Remove and
// rename clear such files away; a file that a live writer still holds stays.
TEST(RemovePolicy, KilledWritersTemporariesAreClearedLiveOnesKept) {
    write_both("p", "a");
    write_file(store_file("p", "a", ".policy.tmp-0123456789abcdef"), "half a record");
    write_file(store_file("p", "a", ".timezone.tmp-fedcba9876543210"), "half a record");
    // A killed replacement of a damaged record: the record made afresh, and a temporary of it.
    write_file(store_file("p", "a", ".policy.new"), "a whole record");
    write_file(store_file("p", "a", "..timezone.new.tmp-0123456789abcdef"), "half a record");
    EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "a"), 0);
    EXPECT_FALSE(exists(store_dir("p", "a")));

    // The new name's leftovers would block the rename; the old name's would move along.
    write_both("p", "b");
    write_file(store_file("p", "b", ".timezone.tmp-fedcba9876543210"), "half a record");
    make_store_dirs("p", "c");
    write_file(store_file("p", "c", ".policy.tmp-0123456789abcdef"), "half a record");
    EXPECT_EQ(DRAVRETENTIONRenamePolicy("p", "b", "c"), 0);
    EXPECT_EQ(describe("p", "c"), "b/b");
    std::set<std::string> moved;
    for (const auto &entry : std::filesystem::directory_iterator(store_dir("p", "c")))
        moved.insert(entry.path().filename());
    EXPECT_EQ(moved, (std::set<std::string>{"policy", "timezone"}));

    write_both("p", "d");
    const std::string live = store_file("p", "d", ".policy.tmp-00000000000000aa");
    write_file(live, "being written");
    LockHoldingChild writer([&] {
        const int fd = open(live.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && flock(fd, LOCK_EX) == 0;
    });
    ASSERT_TRUE(writer.held());
    EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "d"), -1);
    EXPECT_TRUE(exists(live));
}

// The removal name that a remove of the pair moves its directory to, seen as it happens: the
// pair is written first and is gone afterwards.
std::string removal_name_taken(const std::string &prefix, const std::string &name) {
    write_both(prefix, name);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 ||
        inotify_add_watch(watch, (std::string(kStoreRoot) + "/" + prefix).c_str(), IN_MOVED_TO) < 0)
        return "";
    const int removed = DRAVRETENTIONRemovePolicy(prefix.c_str(), name.c_str());
    alignas(struct inotify_event) char buffer[4096];
    const ssize_t got = read(watch, buffer, sizeof buffer);
    close(watch);
    std::string taken;
    for (ssize_t at = 0; removed == 0 && at < got;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
        if (event->len > 0 && taken.empty()) taken = event->name;
        at += static_cast<ssize_t>(sizeof *event + event->len);
    }
    return taken;
}

// Makes a killed remover's leftover: the records of a pair, and a killed writer's temporary,
// in a directory under the removal name hidden.
void plant_removed_dir(const std::string &hidden) {
    write_both("p", "planted");
    write_file(store_file("p", "planted", ".policy.tmp-0123456789abcdef"), "half a record");
    ASSERT_EQ(rename(store_dir("p", "planted").c_str(), store_dir("p", hidden).c_str()), 0);
}

// A remover killed after its pair's directory took a removal name leaves it behind. That name
// derives from the pair's, so the next remove or rename of the name (on either side of the
// rename) finds it and clears it away, without listing the prefix; unless a live remover still
// holds it, which a remove then leaves alone and takes another name. A directory under any
// other removal name (one of chance, as earlier versions made) stays hidden. No pair may take
// such a name.
TEST(RemovePolicy, KilledRemoversDirectoriesAreClearedLiveOnesKept) {
    const std::string own = removal_name_taken("p", "a");
    ASSERT_TRUE(own.starts_with(".removed-") && own.size() == 25) << own;
    EXPECT_EQ(removal_name_taken("p", "a"), own);
    EXPECT_NE(removal_name_taken("p", "b"), own);

    const std::string chance = ".removed-0123456789abcdef";
    ASSERT_NE(own, chance);
    plant_removed_dir(chance);
    for (const char *next : {"remove", "rename from", "rename to"}) {
        SCOPED_TRACE(next);
        plant_removed_dir(own);
        write_both("p", "c");
        if (std::string(next) == "remove") {
            write_both("p", "a");
            EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "a"), 0);
        } else if (std::string(next) == "rename from") {
            write_both("p", "a");
            EXPECT_EQ(DRAVRETENTIONRenamePolicy("p", "a", "b"), 0);
            EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "b"), 0);
        } else {
            EXPECT_EQ(DRAVRETENTIONRenamePolicy("p", "c", "a"), 0);
            EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "a"), 0);
        }
        EXPECT_FALSE(exists(store_dir("p", own)));
        EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "c"), std::string(next) == "rename to" ? -1 : 0);
    }
    EXPECT_TRUE(exists(store_file("p", chance, "policy")));

    // A live remover that has emptied its directory and is about to remove it.
    ASSERT_EQ(mkdir(store_dir("p", own).c_str(), 0755), 0);
    {
        LockHoldingChild remover([&] {
            const int fd = open(store_dir("p", own).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return fd >= 0 && flock(fd, LOCK_EX) == 0;
        });
        ASSERT_TRUE(remover.held());
        write_both("p", "a");
        EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "a"), 0);
        EXPECT_FALSE(exists(store_dir("p", "a")));
        EXPECT_TRUE(exists(store_dir("p", own)));
    }
    std::filesystem::remove_all(store_dir("p", own));
    std::filesystem::remove_all(store_dir("p", chance));
    EXPECT_EQ(entries(std::string(kStoreRoot) + "/p"), std::vector<std::string>{});

    // Anyone who may read a pair's directory may flock it: a remove does not wait for that.
    write_both("p", "a");
    {
        LockHoldingChild holder([] {
            const int fd = open(store_dir("p", "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return fd >= 0 && flock(fd, LOCK_EX) == 0;
        });
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(run_in_child([] {
                      alarm(30);
                      return DRAVRETENTIONRemovePolicy("p", "a") == 0 ? 0 : 1;
                  }),
                  0);
        EXPECT_FALSE(exists(store_dir("p", "a")));
    }

    const RETENTION_POLICY policy = kOnesPolicy;
    clear_error();
    EXPECT_EQ(DRAVRETENTIONSetPolicyInfo("p", own.c_str(), &policy), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    clear_error();
    EXPECT_EQ(DRAVRETENTIONRenamePolicy("p", "a", chance.c_str()), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
}

TEST(RemovePolicy, BadArgumentsRemoveNothing) {
    clear_error();
    EXPECT_EQ(DRAVRETENTIONRemovePolicy(nullptr, "a"), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    clear_error();
    EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", nullptr), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    expect_no_root_touched();

    write_both("p", "a");
    // ".." as the name would otherwise name the store root itself.
    for (auto [prefix, name] :
         {std::pair{"..", "a"}, {"p/..", "a"}, {"p", ".."}, {"p", "."}, {"p", "a/"}, {".", "p"}}) {
        SCOPED_TRACE(std::string(prefix) + " " + name);
        clear_error();
        EXPECT_EQ(DRAVRETENTIONRemovePolicy(prefix, name), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        EXPECT_EQ(describe("p", "a"), "a/a");
    }
}

TEST(RemovePolicy, ALockThatCannotBeTakenRemovesNothing) {
    write_both("p", "a");
    std::filesystem::remove_all(kLockRoot);
    write_file(kLockRoot, "not a directory");
    EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "a"), -1);
    EXPECT_TRUE(exists(store_file("p", "a", "policy")));
    EXPECT_TRUE(exists(store_file("p", "a", "timezone")));
}

}  // namespace
