// Processes that work on the same few pairs at once. Sixteen processes mix writes, reads,
// renames and removes for a bounded time: no call outlasts its lock waits, no read sees a torn
// record, no lock wait reaches the bound (every call holds its locks briefly, so a timeout is
// a stall), and no call fails but for the expected reasons (a rename or remove whose directory
// is not there or not empty). And a lock file that is
// removed or replaced while processes wait for it never lets two of them hold the lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hardening.h"
#include "support.h"

namespace {

using namespace drav::test;
using namespace drav::test::hardening;

template <typename T>
T *shared_memory() {
    void *p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    return new (p) T{};
}

struct MixStats {
    std::atomic<long> calls;
    std::atomic<long> writes;
    std::atomic<long> reads;
    std::atomic<long> renames;
    std::atomic<long> removes;
    std::atomic<long> expected_failures;  // missing or non-empty directory
    std::atomic<long> lock_timeouts;      // CORE_ERR_BUSY: the bound was reached
    std::atomic<long> unexpected;
    std::atomic<long> torn;
    std::atomic<long> over_bound;
    std::atomic<long> longest_ms;
    char first_unexpected[256];
};

void note_max(std::atomic<long> &max, long value) {
    long seen = max.load();
    while (value > seen && !max.compare_exchange_weak(seen, value)) {
    }
}

void mixer(MixStats &stats, int seed, int64_t deadline) {
    const char *names[] = {"a", "b", "c"};
    std::mt19937 random(static_cast<unsigned>(seed));
    auto pick = [&] { return names[random() % 3]; };
    uint32_t k = static_cast<uint32_t>(seed) * 1000000u;
    while (now_ms() < deadline) {
        const int what = static_cast<int>(random() % 100);
        const char *name = pick();
        clear_error();
        errno = 0;
        int64_t start = now_ms();
        int result = 0;
        int locks = 1;
        bool ok = true;
        bool may_fail = false;  // a rename or remove can fail for what is (not) there
        if (what < 30) {
            RETENTION_POLICY policy = policy_of(++k);
            result = DRAVRETENTIONSetPolicyInfo("c", name, &policy);
            ++stats.writes;
        } else if (what < 45) {
            result = DRAVRETENTIONSetPolicyTimezone("c", name, timezone_of(++k).c_str());
            ++stats.writes;
        } else if (what < 70) {
            RETENTION_POLICY policy = {};
            result = DRAVRETENTIONGetPolicyInfo("c", name, &policy);
            if (result == 0 && !written_policy(policy)) ++stats.torn;
            ok = result != -1 || DLIBCErrGet() == CORE_ERR_BUSY;
            ++stats.reads;
            if (result == 1) result = 0;
        } else if (what < 90) {
            char zone[RETENTION_TZ_BUF_SIZE] = {};
            result = DRAVRETENTIONGetPolicyTimezone("c", name, zone);
            if (result == 0 && !written_timezone(zone)) ++stats.torn;
            ++stats.reads;
            if (result == 1) result = 0;
        } else if (what < 95) {
            const char *to = pick();
            locks = 4;
            result = DRAVRETENTIONRenamePolicy("c", name, to);
            may_fail = true;
            ++stats.renames;
        } else {
            locks = 2;
            result = DRAVRETENTIONRemovePolicy("c", name);
            may_fail = true;
            ++stats.removes;
        }
        const int code = DLIBCErrGet();
        const int saved_errno = errno;
        const long took = static_cast<long>(now_ms() - start);
        ++stats.calls;
        note_max(stats.longest_ms, took);
        // Each lock is waited for at most the bound.
        if (took > static_cast<long>(locks) * CORE_LOCK_WAIT_MS + 2000) ++stats.over_bound;
        if (result == 0) continue;
        if (code == CORE_ERR_BUSY) {
            ++stats.lock_timeouts;
        } else if (may_fail &&
                   (saved_errno == ENOENT || saved_errno == ENOTEMPTY || saved_errno == EEXIST)) {
            ++stats.expected_failures;
        } else {
            ok = false;
        }
        if (!ok && stats.unexpected++ == 0)
            std::snprintf(stats.first_unexpected, sizeof stats.first_unexpected,
                          "op %d on %s: result %d, code 0x%x, errno %d (%s)", what, name, result,
                          code, saved_errno, std::strerror(saved_errno));
    }
}

TEST(Concurrency, SixteenProcessesMixWritesReadsRenamesRemoves) {
    const long seconds = bound("DRAV_CONCURRENCY_SECONDS", 5);
    MixStats *stats = shared_memory<MixStats>();
    ASSERT_NE(stats, nullptr);
    const int64_t deadline = now_ms() + seconds * 1000;
    std::vector<pid_t> children;
    for (int i = 0; i < 16; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            mixer(*stats, i + 1, deadline);
            _exit(0);
        }
        children.push_back(pid);
    }
    int crashed = 0;
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++crashed;
    }
    figures("concurrency",
            "processes=16 seconds=" + std::to_string(seconds) +
                " calls=" + std::to_string(stats->calls.load()) +
                " writes=" + std::to_string(stats->writes.load()) +
                " reads=" + std::to_string(stats->reads.load()) +
                " renames=" + std::to_string(stats->renames.load()) +
                " removes=" + std::to_string(stats->removes.load()) +
                " expected_failures=" + std::to_string(stats->expected_failures.load()) +
                " lock_timeouts=" + std::to_string(stats->lock_timeouts.load()) +
                " unexpected_failures=" + std::to_string(stats->unexpected.load()) +
                " torn_reads=" + std::to_string(stats->torn.load()) +
                " over_bound=" + std::to_string(stats->over_bound.load()) +
                " longest_call_ms=" + std::to_string(stats->longest_ms.load()));
    EXPECT_EQ(crashed, 0);
    EXPECT_EQ(stats->torn.load(), 0);
    EXPECT_EQ(stats->over_bound.load(), 0);
    EXPECT_EQ(stats->lock_timeouts.load(), 0);
    EXPECT_EQ(stats->unexpected.load(), 0) << stats->first_unexpected;
    EXPECT_GT(stats->renames.load(), 0);
    EXPECT_TRUE(stray_store_files().empty());
    munmap(stats, sizeof(MixStats));
}

// Holds of the lock as its callers mean it: the lock of a path, whichever file stands there.
// The swapper below removes or replaces the lock file only while it holds the lock itself, and
// its own hold ends, for the path, with the swap: from then on the path names another file,
// which a newcomer may lock at once. So at no instant may two holders overlap but shared ones;
// a holder let in on the file that was swapped away (the one the swapper still holds, or a
// waiter's stale one) overlaps with the newcomer.
struct LockStats {
    std::atomic_flag guard;
    int exclusive;
    int shared;
    std::atomic<long> granted;
    std::atomic<long> refused;
    std::atomic<long> violations;
    std::atomic<long> replaced;
    std::atomic<long> removed;
};

// Enters (delta 1) or leaves (delta -1) a hold of the path, doing what (if anything) inside
// the same step; true when the hold is allowed.
template <typename What>
bool account(LockStats &stats, int mode, int delta, What what) {
    while (stats.guard.test_and_set()) {
    }
    what();
    (mode == 1 ? stats.exclusive : stats.shared) += delta;
    bool ok = stats.exclusive <= 1 && (stats.exclusive == 0 || stats.shared == 0);
    stats.guard.clear();
    return ok;
}
bool account(LockStats &stats, int mode, int delta) {
    return account(stats, mode, delta, [] {});
}

void holder(LockStats &stats, int seed, int64_t deadline) {
    std::mt19937 random(static_cast<unsigned>(seed));
    while (now_ms() < deadline) {
        const int mode = random() % 3 == 0 ? CORE_LOCK_SHARED : CORE_LOCK_EXCLUSIVE;
        int handle = -1;
        if (DRAVRETENTIONPolicyLock("l", "k", mode, &handle) == 0) {
            ++stats.refused;
            continue;
        }
        ++stats.granted;
        if (!account(stats, mode, 1)) ++stats.violations;
        usleep(static_cast<useconds_t>(random() % 1500));
        account(stats, mode, -1);
        DRAVRETENTIONUnlock(handle);
        usleep(static_cast<useconds_t>(random() % 3000));  // room for the swapper
    }
}

// Takes the lock, lets waiters queue on its file, then unlinks the file or renames a fresh
// one over it, lets newcomers take the new file, and only then lets go of the old one.
void swapper(LockStats &stats, int64_t deadline) {
    const std::string path = std::string(kLockRoot) + "/l/k/policy";
    const std::string fresh = std::string(kLockRoot) + "/l/k/.fresh";
    std::mt19937 random(99);
    while (now_ms() < deadline) {
        int handle = -1;
        if (DRAVRETENTIONPolicyLock("l", "k", CORE_LOCK_EXCLUSIVE, &handle) == 0) {
            ++stats.refused;
            continue;
        }
        if (!account(stats, 1, 1)) ++stats.violations;
        usleep(static_cast<useconds_t>(500 + random() % 2000));
        const bool remove = random() % 2;
        if (!remove) {
            int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
        }
        account(stats, 1, -1, [&] {
            if (remove ? unlink(path.c_str()) == 0 : rename(fresh.c_str(), path.c_str()) == 0)
                ++(remove ? stats.removed : stats.replaced);
        });
        usleep(static_cast<useconds_t>(500 + random() % 2000));
        DRAVRETENTIONUnlock(handle);
        usleep(static_cast<useconds_t>(random() % 3000));
    }
}

TEST(Concurrency, LockFilesSwappedUnderHoldersNeverHaveTwoHoldersEach) {
    const long seconds = bound("DRAV_LOCK_SWAP_SECONDS", 3);
    LockStats *stats = shared_memory<LockStats>();
    ASSERT_NE(stats, nullptr);
    int handle = -1;
    ASSERT_NE(DRAVRETENTIONPolicyLock("l", "k", CORE_LOCK_EXCLUSIVE, &handle),
              0);  // the lock directories
    DRAVRETENTIONUnlock(handle);
    const int64_t deadline = now_ms() + seconds * 1000;
    std::vector<pid_t> children;
    for (int i = 0; i < 7; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (i == 0)
                swapper(*stats, deadline);
            else
                holder(*stats, i, deadline);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    figures("lock_swap", "seconds=" + std::to_string(seconds) +
                             " granted=" + std::to_string(stats->granted.load()) +
                             " lock_timeouts=" + std::to_string(stats->refused.load()) +
                             " lock_files_removed=" + std::to_string(stats->removed.load()) +
                             " lock_files_replaced=" + std::to_string(stats->replaced.load()) +
                             " two_holders=" + std::to_string(stats->violations.load()));
    EXPECT_EQ(stats->violations.load(), 0);
    EXPECT_EQ(stats->refused.load(), 0);  // every wait is far below the bound
    EXPECT_GT(stats->granted.load(), 0);
    EXPECT_GT(stats->removed.load(), 0);
    EXPECT_GT(stats->replaced.load(), 0);
    munmap(stats, sizeof(LockStats));
}

// The waiter's case, step by step: B waits on the lock file that A holds; the file is removed
// or replaced; C takes the lock on the file now at the path; A lets go of the old file. B must
// not take the old file (that would make B and C holders at once): it waits for C's file.
TEST(Concurrency, WaiterOnARemovedOrReplacedLockFileWaitsForTheNewOne) {
    const long rounds = bound("DRAV_LOCK_SWAP_ROUNDS", 10);
    const std::string path = std::string(kLockRoot) + "/w/k/policy";
    struct Flags {
        std::atomic<int> a_release;
        std::atomic<int> c_holds;
        std::atomic<int> b_granted_while_c_holds;
        std::atomic<int> b_stale;
    };
    Flags *flags = shared_memory<Flags>();
    ASSERT_NE(flags, nullptr);
    long bad = 0;
    for (long round = 0; round < rounds; ++round) {
        std::memset(static_cast<void *>(flags), 0, sizeof *flags);
        int a_ready[2];
        ASSERT_EQ(pipe(a_ready), 0);
        pid_t a = fork();
        if (a == 0) {
            int h = -1;
            if (!DRAVRETENTIONPolicyLock("w", "k", CORE_LOCK_EXCLUSIVE, &h)) _exit(1);
            (void)!write(a_ready[1], "x", 1);
            while (!flags->a_release.load()) usleep(1000);
            DRAVRETENTIONUnlock(h);
            _exit(0);
        }
        char c;
        ASSERT_EQ(read(a_ready[0], &c, 1), 1);
        pid_t b = fork();
        if (b == 0) {
            int h = -1;
            if (!DRAVRETENTIONPolicyLock("w", "k", CORE_LOCK_EXCLUSIVE, &h)) _exit(1);
            if (flags->c_holds.load()) flags->b_granted_while_c_holds = 1;
            struct stat mine, there;
            if (fstat(h, &mine) != 0 || lstat(path.c_str(), &there) != 0 ||
                mine.st_ino != there.st_ino)
                flags->b_stale = 1;
            DRAVRETENTIONUnlock(h);
            _exit(0);
        }
        usleep(50000);  // B has opened the file and waits
        if (round % 2) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else {
            const std::string fresh = path + ".fresh";
            write_file(fresh, "", 0600);
            ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
        }
        pid_t cpid = fork();
        if (cpid == 0) {
            int h = -1;
            if (!DRAVRETENTIONPolicyLock("w", "k", CORE_LOCK_EXCLUSIVE, &h)) _exit(1);
            flags->c_holds = 1;
            flags->a_release = 1;  // A lets go of the old file while C holds the new one
            usleep(200000);
            flags->c_holds = 0;
            DRAVRETENTIONUnlock(h);
            _exit(0);
        }
        for (pid_t pid : {a, b, cpid}) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        close(a_ready[0]);
        close(a_ready[1]);
        if (flags->b_granted_while_c_holds.load() || flags->b_stale.load()) ++bad;
    }
    figures("lock_waiter_swap",
            "rounds=" + std::to_string(rounds) + " two_holders=" + std::to_string(bad));
    EXPECT_EQ(bad, 0);
    munmap(flags, sizeof(Flags));
}

}  // namespace
