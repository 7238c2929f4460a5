// Processes that work on the same few pairs at once. Sixteen processes mix writes, reads,
// renames and removes for a bounded time: no call outlasts its lock waits, no read sees a torn
// record, and no call fails but for the expected reasons (a rename or remove whose directory
// is not there or not empty, a lock not granted within the bound). And a lock file that is
// removed or replaced while processes wait for it never lets two of them hold the lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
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

// Returns a zeroed T in an anonymous shared mapping, or nullptr when mmap fails. Only a mapping
// made before fork is seen by parent and children alike, so the tests call this first. The caller
// unmaps it; T's destructor is not run.
template <typename T>
T *shared_memory() {
    void *p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    return new (p) T{};
}

// Tallies that the sixteen mixer processes add to and the parent reads once they have ended. They
// are atomic because increments from different processes overlap; first_unexpected is plain memory
// and relies on a single writer.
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

// Raises max to value unless it is already as large. A failed exchange reloads seen, so the loop
// compares again with the newer maximum: with value 40 and seen 10, if another process stores 50
// first, seen becomes 50 and the loop ends without lowering it.
void note_max(std::atomic<long> &max, long value) {
    long seen = max.load();
    while (value > seen && !max.compare_exchange_weak(seen, value)) {
    }
}

// Makes random calls on three names until the deadline, then sorts each outcome into success, lock
// timeout, expected failure or unexpected failure. The deadline is checked only between calls, so
// a process can overrun it by the length of its last call.
void mixer(MixStats &stats, int seed, int64_t deadline) {
    const char *names[] = {"a", "b", "c"};
    std::mt19937 random(static_cast<unsigned>(seed));
    auto pick = [&] { return names[random() % 3]; };
    // Gives each process its own range of values: seed 1 writes from 1000001, seed 2 from 2000001.
    // The ranges stay apart while a process makes fewer than a million writes.
    uint32_t k = static_cast<uint32_t>(seed) * 1000000u;
    while (now_ms() < deadline) {
        // Out of 100 draws, about 30 are policy writes, 15 timezone writes, 25 policy reads, 20
        // timezone reads, 5 renames and 5 removes.
        const int what = static_cast<int>(random() % 100);
        const char *name = pick();
        // Both error indicators are cleared so that what is read after the call cannot be left
        // over from an earlier one.
        clear_error();
        errno = 0;
        int64_t start = now_ms();
        int result = 0;
        // Number of lock waits the call is allowed: its time limit is this many times
        // CORE_LOCK_WAIT_MS, plus 2000 ms of slack.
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
            // A result of 1 means that no record is there, which is normal while other processes
            // remove and rename the pairs, so it counts as success.
            if (result == 1) result = 0;
        } else if (what < 90) {
            char zone[RETENTION_TZ_BUF_SIZE] = {};
            result = DRAVRETENTIONGetPolicyTimezone("c", name, zone);
            if (result == 0 && !written_timezone(zone)) ++stats.torn;
            ++stats.reads;
            if (result == 1) result = 0;
        } else if (what < 95) {
            // The target is drawn independently and can equal name, so renames of a pair onto
            // itself are part of the mix.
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
        // The error code and errno are saved before the clock is read and the tallies updated,
        // since later calls could overwrite them.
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
        } else if (may_fail && (saved_errno == ENOENT || saved_errno == ENOTEMPTY ||
                                saved_errno == EEXIST)) {
            ++stats.expected_failures;
        } else {
            ok = false;
        }
        // The post-increment returns 0 to exactly one process, so only that one writes the shared
        // message buffer.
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
    // One deadline is fixed before the forks, so late starters stop at the same moment as the
    // others.
    const int64_t deadline = now_ms() + seconds * 1000;
    std::vector<pid_t> children;
    for (int i = 0; i < 16; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            mixer(*stats, i + 1, deadline);
            // _exit keeps the child from returning into the test runner and from flushing output
            // buffers copied from the parent.
            _exit(0);
        }
        children.push_back(pid);
    }
    int crashed = 0;
    for (pid_t pid : children) {
        int status = 0;
        // Waits again when a signal interrupts waitpid.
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
    // Lock timeouts and expected failures are only reported above, not asserted. The renames
    // checked below are attempts, successful or not, and show that the mix reached them.
    EXPECT_EQ(crashed, 0);
    EXPECT_EQ(stats->torn.load(), 0);
    EXPECT_EQ(stats->over_bound.load(), 0);
    EXPECT_EQ(stats->unexpected.load(), 0) << stats->first_unexpected;
    EXPECT_GT(stats->renames.load(), 0);
    EXPECT_TRUE(stray_store_files().empty());
    munmap(stats, sizeof(MixStats));
}

// The first two fields rise and fall with the holds in progress; the others only grow.
struct LockStats {
    std::atomic<int> exclusive;  // processes inside an exclusive hold now
    std::atomic<int> shared;     // processes inside a shared hold now
    std::atomic<long> granted;
    std::atomic<long> refused;
    std::atomic<long> violations;
    std::atomic<long> replaced;
    std::atomic<long> removed;
};

// Takes the lock repeatedly, shared about one time in three and exclusive otherwise, and uses the
// shared counts to detect overlapping holds.
void holder(LockStats &stats, int seed, int64_t deadline) {
    std::mt19937 random(static_cast<unsigned>(seed));
    while (now_ms() < deadline) {
        const int mode = random() % 3 == 0 ? 0 : 1;
        int handle = -1;
        // Here 0 means the lock was refused; no handle is then released and the loop tries again.
        if (DRAVRETENTIONPolicyLock("l", "k", mode, &handle) == 0) {
            ++stats.refused;
            continue;
        }
        ++stats.granted;
        if (mode == 1) {
            // Each holder announces itself before it looks at the others, so of two that overlap,
            // the later to announce sees the earlier. A second exclusive holder, for example, gets
            // 2 from the increment.
            if (++stats.exclusive != 1 || stats.shared.load() != 0) ++stats.violations;
        } else {
            ++stats.shared;
            if (stats.exclusive.load() != 0) ++stats.violations;
        }
        // Holding for up to 299 microseconds gives the replacer time to swap the file during a
        // hold.
        usleep(static_cast<useconds_t>(random() % 300));
        if (mode == 1) {
            if (stats.shared.load() != 0) ++stats.violations;
            // The count drops before the unlock; the other way round, the next holder could enter
            // while it was still raised and record a false violation.
            --stats.exclusive;
        } else {
            if (stats.exclusive.load() != 0) ++stats.violations;
            --stats.shared;
        }
        DRAVRETENTIONUnlock(handle);
    }
}

// Takes the lock file away under the waiters: unlinks it, or renames a fresh file over it.
void replacer(LockStats &stats, int64_t deadline) {
    const std::string path = std::string(kLockRoot) + "/l/k/policy";
    const std::string fresh = std::string(kLockRoot) + "/l/k/.fresh";
    std::mt19937 random(99);
    while (now_ms() < deadline) {
        usleep(static_cast<useconds_t>(200 + random() % 800));
        if (random() % 2) {
            // Counts only real removals: unlink fails when the file is already gone and no process
            // has created it again.
            if (unlink(path.c_str()) == 0) ++stats.removed;
        } else {
            int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            close(fd);
            // The rename puts a different inode at the path in one step, while descriptors opened
            // earlier still refer to the old one.
            if (rename(fresh.c_str(), path.c_str()) == 0) ++stats.replaced;
        }
    }
}

TEST(Concurrency, RemovedOrReplacedLockFileNeverHasTwoHolders) {
    const long seconds = bound("DRAV_LOCK_SWAP_SECONDS", 3);
    LockStats *stats = shared_memory<LockStats>();
    ASSERT_NE(stats, nullptr);
    int handle = -1;
    // The replacer creates files but no directories, so this first lock must succeed before it
    // starts. It is released before the forks, so the children compete for a free lock.
    ASSERT_NE(DRAVRETENTIONPolicyLock("l", "k", 1, &handle), 0);  // the lock directories
    DRAVRETENTIONUnlock(handle);
    const int64_t deadline = now_ms() + seconds * 1000;
    std::vector<pid_t> children;
    for (int i = 0; i < 7; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Child 0 swaps the lock file while children 1 to 6 compete for the lock, each with
            // its own seed.
            if (i == 0)
                replacer(*stats, deadline);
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
                             " refused=" + std::to_string(stats->refused.load()) +
                             " lock_files_removed=" + std::to_string(stats->removed.load()) +
                             " lock_files_replaced=" + std::to_string(stats->replaced.load()) +
                             " two_holders=" + std::to_string(stats->violations.load()));
    // One overlap can be counted more than once, so only zero passes. The two checks after it keep
    // the test from passing without a granted lock or a swapped file.
    EXPECT_EQ(stats->violations.load(), 0);
    EXPECT_GT(stats->granted.load(), 0);
    EXPECT_GT(stats->removed.load() + stats->replaced.load(), 0);
    munmap(stats, sizeof(LockStats));
}

}  // namespace
