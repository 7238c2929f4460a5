// Pair locks: the lock tree, exclusion between processes, independence of the two locks, the
// bounded wait, and a lock root or path that someone else prepared.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravretention.h"
#include "hardening.h"
#include "store_support.h"
#include "support.h"

namespace {

using namespace drav::test;

using LockFn = int (*)(const char *, const char *, int, int *);

constexpr const char *kReleased = "/tmp/released";

void pause_ms(unsigned ms) {
    usleep(ms * 1000);
}

// A child that takes a lock and reports whether the holder had already let go: 0 when the
// lock came after kReleased was written, 1 when it was not granted, 2 when it came too early.
pid_t lock_after_release(LockFn lock, const char *name, int mode) {
    return start_child([=] {
        int handle = -1;
        if (lock("p", name, mode, &handle) == 0) return 1;
        return exists(kReleased) ? 0 : 2;
    });
}

// A child that must get the lock while the parent holds its own.
int lock_at_once(LockFn lock, const char *name, int mode) {
    return run_in_child([=] {
        int handle = -1;
        if (lock("p", name, mode, &handle) == 0) return 1;
        return DRAVRETENTIONUnlock(handle) == 0 ? 0 : 2;
    });
}

TEST(RetentionLock, FirstLockMakesTheLockTreeWhichStaysAfterUnlock) {
    umask(022);
    for (auto [lock, file] : {std::pair{&DRAVRETENTIONPolicyLock, "policy"},
                              {&DRAVRETENTIONTimezoneLock, "timezone"}}) {
        SCOPED_TRACE(file);
        int handle = -1;
        ASSERT_NE(lock("p", "n", 1, &handle), 0);
        EXPECT_GE(handle, 0);
        EXPECT_EQ(DRAVRETENTIONUnlock(handle), 0);
        for (const std::string dir :
             {"/tmp/dravretention", "/tmp/dravretention/p", "/tmp/dravretention/p/n"}) {
            auto st = stat_of(dir);
            ASSERT_TRUE(st) << dir;
            EXPECT_TRUE(S_ISDIR(st->st_mode)) << dir;
            EXPECT_EQ(st->st_mode & 07777, 0755u) << dir;
            EXPECT_EQ(st->st_uid, 0u) << dir;
            EXPECT_EQ(st->st_gid, 0u) << dir;
        }
        auto st = stat_of(std::string("/tmp/dravretention/p/n/") + file);
        ASSERT_TRUE(st);
        EXPECT_TRUE(S_ISREG(st->st_mode));
        EXPECT_EQ(st->st_mode & 07777, 0600u);
    }
    EXPECT_FALSE(exists("/usr/drav/etc/dravretention"));
}

TEST(RetentionLock, BadArgumentsGiveZeroAndCreateNothing) {
    struct Case {
        const char *prefix, *name;
        bool with_handle;
    };
    for (const Case &c : {Case{nullptr, "n", true}, Case{"p", nullptr, true}, Case{"p", "n", false},
                          Case{"p", "..", true}, Case{"p", ".", true}, Case{"a/b", "n", true},
                          Case{"p", "n/m", true}, Case{"", "n", true}, Case{"p", "", true}}) {
        for (LockFn lock : {&DRAVRETENTIONPolicyLock, &DRAVRETENTIONTimezoneLock}) {
            clear_error();
            int handle = -1;
            EXPECT_EQ(lock(c.prefix, c.name, 1, c.with_handle ? &handle : nullptr), 0);
            EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
            EXPECT_EQ(handle, -1);
        }
    }
    EXPECT_FALSE(exists("/tmp/dravretention"));
}

TEST(RetentionLock, RegularFileAtTheLockRootGivesZero) {
    write_file("/tmp/dravretention", "x", 0644);
    int handle = -1;
    EXPECT_EQ(DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_SHARED, &handle), 0);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(read_file("/tmp/dravretention"), "x");
}

TEST(RetentionLock, ExclusiveHolderExcludesBothModes) {
    int handle = -1;
    ASSERT_NE(DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle), 0);
    pid_t shared = lock_after_release(&DRAVRETENTIONPolicyLock, "n", 0);
    pid_t exclusive = lock_after_release(&DRAVRETENTIONPolicyLock, "n", 1);
    pause_ms(200);
    write_file(kReleased, "");
    EXPECT_EQ(DRAVRETENTIONUnlock(handle), 0);
    EXPECT_EQ(wait_child(shared), 0);
    EXPECT_EQ(wait_child(exclusive), 0);
}

TEST(RetentionLock, SharedHoldersExcludeOnlyAnExclusiveOne) {
    int handle = -1;
    ASSERT_NE(DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_SHARED, &handle), 0);
    EXPECT_EQ(lock_at_once(&DRAVRETENTIONPolicyLock, "n", 0), 0);
    pid_t exclusive = lock_after_release(&DRAVRETENTIONPolicyLock, "n", 1);
    pause_ms(200);
    write_file(kReleased, "");
    EXPECT_EQ(DRAVRETENTIONUnlock(handle), 0);
    EXPECT_EQ(wait_child(exclusive), 0);
}

TEST(RetentionLock, PolicyAndTimezoneLocksAndPairsAreIndependent) {
    int handle = -1;
    ASSERT_NE(DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle), 0);
    EXPECT_EQ(lock_at_once(&DRAVRETENTIONTimezoneLock, "n", 1), 0);
    EXPECT_EQ(lock_at_once(&DRAVRETENTIONPolicyLock, "m", 1), 0);
    EXPECT_EQ(DRAVRETENTIONUnlock(handle), 0);
}

TEST(RetentionLock, OwnSecondLockIsAnsweredWithoutWaiting) {
    // As a rename of a name onto itself asks: both locks of the pair a second time.
    int policy = -1, timezone = -1, policy2 = -1, timezone2 = -1;
    ASSERT_NE(DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_EXCLUSIVE, &policy), 0);
    ASSERT_NE(DRAVRETENTIONTimezoneLock("p", "n", CORE_LOCK_EXCLUSIVE, &timezone), 0);
    ASSERT_NE(DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_EXCLUSIVE, &policy2), 0);
    ASSERT_NE(DRAVRETENTIONTimezoneLock("p", "n", CORE_LOCK_EXCLUSIVE, &timezone2), 0);
    for (int h : {policy, timezone, policy2, timezone2}) EXPECT_EQ(DRAVRETENTIONUnlock(h), 0);
    EXPECT_EQ(DRAVRETENTIONUnlock(policy), -1);
}

TEST(RetentionLock, OppositeOrderEndsWithinTheBound) {
    // Each child holds one name's lock and asks for the other's, as two renames in opposite
    // directions do. Both calls end; at least one is refused.
    auto crosswise = [](const char *first, const char *second) {
        return start_child([=] {
            int held = -1, wanted = -1;
            if (DRAVRETENTIONPolicyLock("p", first, CORE_LOCK_EXCLUSIVE, &held) == 0) return 3;
            write_file(std::string("/tmp/holds-") + first, "");
            while (!exists(std::string("/tmp/holds-") + second)) pause_ms(5);
            int result = DRAVRETENTIONPolicyLock("p", second, CORE_LOCK_EXCLUSIVE, &wanted);
            int code = DLIBCErrGet();
            DRAVRETENTIONUnlock(held);
            if (result != 0) return 0;
            return code == CORE_ERR_BUSY ? 1 : 2;
        });
    };
    pid_t a = crosswise("x", "y");
    pid_t b = crosswise("y", "x");
    int ra = wait_child(a), rb = wait_child(b);
    EXPECT_TRUE((ra == 0 || ra == 1) && (rb == 0 || rb == 1)) << ra << " " << rb;
    EXPECT_TRUE(ra == 1 || rb == 1);
}

// Places that a planted symlink points to, owned by someone else.
using PlantedSymlink = OutsideTarget;

TEST_F(PlantedSymlink, NothingIsCreatedOrReownedThroughIt) {
    struct Case {
        const char *make_dir;  // the lock directory made first, in the order of the cases
        const char *link_at;   // where the symlink is planted
        const char *target;
    };
    const Case cases[] = {
        {nullptr, "/tmp/dravretention", kOutside},
        {"/tmp/dravretention", "/tmp/dravretention/p", kOutside},
        {"/tmp/dravretention/p", "/tmp/dravretention/p/n", kOutside},
        {"/tmp/dravretention/p/n", "/tmp/dravretention/p/n/policy", "/tmp/outside/policy"},
    };
    umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link_at);
        if (c.make_dir) {
            ASSERT_EQ(mkdir(c.make_dir, 0755), 0);
        }
        ASSERT_EQ(symlink(c.target, c.link_at), 0);
        for (int mode : {CORE_LOCK_SHARED, CORE_LOCK_EXCLUSIVE}) {
            int handle = -1;
            EXPECT_EQ(DRAVRETENTIONPolicyLock("p", "n", mode, &handle), 0);
            EXPECT_EQ(handle, -1);
        }
        expect_untouched();
        ASSERT_EQ(unlink(c.link_at), 0);
    }
}

// A lock root that another user owns or that others may write is never used: the call moves it
// aside, as it is, and makes its own.
TEST(RetentionLockRoot, ARootOthersCouldWriteOrOwnIsMovedAside) {
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    for (const Case &c : {Case{12345, 0, 0755}, Case{0, 0, 0777}, Case{0, 0, 01777},
                          Case{0, 12345, 0775}, Case{0, 0, 0757}}) {
        SCOPED_TRACE(testing::Message() << c.owner << ":" << c.group << " " << std::oct << c.mode);
        hardening::wipe_roots();
        ASSERT_EQ(mkdir("/tmp/dravretention", 0), 0);
        ASSERT_EQ(chmod("/tmp/dravretention", c.mode), 0);
        ASSERT_EQ(chown("/tmp/dravretention", c.owner, c.group), 0);
        int handle = -1;
        EXPECT_NE(DRAVRETENTIONTimezoneLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle), 0);
        EXPECT_EQ(DRAVRETENTIONUnlock(handle), 0);
        const std::vector<std::string> refused = hardening::refused_lock_roots();
        ASSERT_EQ(refused.size(), 1u);
        auto st = stat_of(refused[0]);
        EXPECT_EQ(st->st_uid, c.owner);
        EXPECT_EQ(st->st_gid, c.group);
        EXPECT_EQ(st->st_mode & 07777, c.mode);
        EXPECT_TRUE(entries(refused[0]).empty());
        st = stat_of("/tmp/dravretention");
        EXPECT_EQ(st->st_uid, 0u);
        EXPECT_EQ(st->st_gid, 0u);
        EXPECT_EQ(st->st_mode & 07777, 0755u);
        EXPECT_TRUE(exists("/tmp/dravretention/p/n/timezone"));
    }
    // A root of user 0 with another group but no group write is taken and re-owned.
    hardening::wipe_roots();
    ASSERT_EQ(mkdir("/tmp/dravretention", 0750), 0);
    ASSERT_EQ(chown("/tmp/dravretention", 0, 12345), 0);
    int handle = -1;
    ASSERT_NE(DRAVRETENTIONTimezoneLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle), 0);
    EXPECT_EQ(DRAVRETENTIONUnlock(handle), 0);
    EXPECT_EQ(stat_of("/tmp/dravretention")->st_gid, 0u);
    EXPECT_EQ(stat_of("/tmp/dravretention")->st_mode & 07777, 0750u);
    EXPECT_TRUE(hardening::refused_lock_roots().empty());
}

}  // namespace
