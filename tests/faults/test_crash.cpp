// Writers killed with SIGKILL at random instants: every later read returns a whole record that
// some writer wrote (never a torn or mixed one, never a failure), the lock of a killed holder
// is free again, and the temporaries that killed writers leave go with the next write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>

#include "hardening.h"
#include "support.h"

namespace {

using namespace drav::test;
using namespace drav::test::hardening;

struct Shared {
    std::atomic<long> writes;  // whole writes that the killed children finished
};

TEST(Crashes, KilledWritersLeaveWholeRecords) {
    const long kills = bound("DRAV_CRASH_KILLS", 1000);
    auto *shared = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    new (shared) Shared{};

    const RETENTION_POLICY first = policy_of(0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &first), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", timezone_of(0).c_str()), 0);

    std::mt19937 random(12345);
    long torn = 0;
    long failed_reads = 0;
    long reads = 0;
    long killed_holding_lock = 0;
    for (long i = 0; i < kills; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Records of this writer: 1000 apart from those of the others.
            for (uint32_t k = static_cast<uint32_t>(i) * 1000 + 1;; ++k) {
                RETENTION_POLICY policy = policy_of(k);
                if (DRAVRETENTIONSetPolicyInfo("p", "n", &policy) == 0) ++shared->writes;
                if (DRAVRETENTIONSetPolicyTimezone("p", "n", timezone_of(k).c_str()) == 0)
                    ++shared->writes;
            }
        }
        // From right after the fork up to several whole writes.
        usleep(std::uniform_int_distribution<useconds_t>(0, 4000)(random));
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // A reader must not wait for the dead writer's lock.
        int64_t start = now_ms();
        RETENTION_POLICY policy = {};
        int result = DRAVRETENTIONGetPolicyInfo("p", "n", &policy);
        ++reads;
        if (result != 0)
            ++failed_reads;
        else if (!written_policy(policy))
            ++torn;
        char zone[RETENTION_TZ_BUF_SIZE] = {};
        result = DRAVRETENTIONGetPolicyTimezone("p", "n", zone);
        ++reads;
        if (result != 0)
            ++failed_reads;
        else if (!written_timezone(zone))
            ++torn;
        if (now_ms() - start > 1000) ++killed_holding_lock;
    }
    long stray_before = static_cast<long>(stray_store_files().size());
    // The next writes clear what the killed writers left.
    const RETENTION_POLICY last = policy_of(7);
    EXPECT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &last), 0);
    EXPECT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", timezone_of(7).c_str()), 0);
    long stray_after = static_cast<long>(stray_store_files().size());

    figures("crash", "kills=" + std::to_string(kills) +
                         " writes_before_kill=" + std::to_string(shared->writes.load()) +
                         " reads=" + std::to_string(reads) + " torn_reads=" + std::to_string(torn) +
                         " failed_reads=" + std::to_string(failed_reads) +
                         " slow_reads=" + std::to_string(killed_holding_lock) +
                         " temporaries_left_by_kills=" + std::to_string(stray_before) +
                         " temporaries_after_next_write=" + std::to_string(stray_after));
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failed_reads, 0);
    EXPECT_EQ(killed_holding_lock, 0);
    EXPECT_EQ(stray_after, 0);
    EXPECT_GT(shared->writes.load(), 0) << "no kill came after a finished write";
    munmap(shared, sizeof(Shared));
}

// First writes and removes killed at random instants: the pair is left not configured or whole
// (a first write), whole or gone (a remove), and the next write and remove work.
TEST(Crashes, KilledFirstWritesAndRemovesLeavePairsWholeOrGone) {
    const long kills = bound("DRAV_CRASH_KILLS", 1000) / 4;
    const RETENTION_POLICY policy = policy_of(3);
    const std::string zone = timezone_of(3);
    std::mt19937 random(54321);
    long broken = 0, first_writes = 0, removes = 0;
    for (long i = 0; i < kills; ++i) {
        const bool remove = i % 2 == 1;
        if (remove) {
            ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &policy), 0);
            ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", zone.c_str()), 0);
        }
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (remove) _exit(DRAVRETENTIONRemovePolicy("p", "n") == 0 ? 0 : 1);
            _exit(DRAVRETENTIONSetPolicyInfo("p", "n", &policy) == 0 ? 0 : 1);
        }
        usleep(std::uniform_int_distribution<useconds_t>(0, 400)(random));
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0) {
        }
        RETENTION_POLICY read{};
        char read_zone[RETENTION_TZ_BUF_SIZE] = {};
        const int policy_result = DRAVRETENTIONGetPolicyInfo("p", "n", &read);
        const int zone_result = DRAVRETENTIONGetPolicyTimezone("p", "n", read_zone);
        const bool whole = policy_result == 0 && std::memcmp(&read, &policy, sizeof read) == 0;
        if (remove) {
            ++removes;
            const bool both = whole && zone_result == 0 && zone == read_zone;
            if (!both && !(policy_result == 1 && zone_result == 1)) ++broken;
        } else {
            ++first_writes;
            if (zone_result != 1 || (!whole && policy_result != 1)) ++broken;
        }
        // Whatever was left, the next write and remove clear it away.
        EXPECT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &policy), 0);
        EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "n"), 0);
    }
    figures("crash_first_write_remove", "first_writes=" + std::to_string(first_writes) +
                                            " removes=" + std::to_string(removes) +
                                            " broken=" + std::to_string(broken));
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(stray_store_files(), std::vector<std::string>{});
}

}  // namespace
