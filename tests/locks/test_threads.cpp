// Threads of one process: a conflicting lock request from another thread waits for the holder
// as one from another process would, and store operations from many threads on one pair
// neither fail nor tear a record nor leave a temporary file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hardening.h"
#include "support.h"

namespace {

using namespace drav::test;
using namespace drav::test::hardening;

constexpr const char *kFile = "/tmp/lockfile";

TEST(Threads, ConflictingRequestOfAnotherThreadWaitsForTheRelease) {
    struct Case {
        int held, asked;
        bool waits;
    };
    for (const Case &c :
         {Case{1, 1, true}, Case{1, 0, true}, Case{0, 1, true}, Case{0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "held " << c.held << " asked " << c.asked);
        int held = -1;
        ASSERT_NE(DLIBCFileLockByFile(kFile, c.held, &held), 0);
        std::atomic<bool> released{false}, done{false};
        bool granted_after_release = false;
        int result = 0;
        std::thread other([&] {
            int handle = -1;
            result = DLIBCFileLockByFile(kFile, c.asked, &handle);
            granted_after_release = released.load();
            done = true;
            if (result != 0) DLIBCFileUnlockByFile(handle);
        });
        // A request that is granted beside the hold is granted while it lasts, however late
        // the thread starts; one that waits is given time to be granted wrongly.
        for (int i = 0; i < (c.waits ? 20 : 5000) && !done; ++i) usleep(10 * 1000);
        released = true;
        EXPECT_EQ(DLIBCFileUnlockByFile(held), 0);
        other.join();
        EXPECT_NE(result, 0);
        EXPECT_EQ(granted_after_release, c.waits);
    }
}

TEST(Threads, WritersAndReadersOnOnePairNeverFailNorTear) {
    const long rounds = bound("DRAV_THREAD_ROUNDS", 300);
    RETENTION_POLICY first = policy_of(1);
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("t", "n", &first), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("t", "n", timezone_of(1).c_str()), 0);
    std::atomic<long> failed{0}, torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            for (long i = 0; i < rounds; ++i) {
                const uint32_t k = static_cast<uint32_t>(w * 1000000 + i + 2);
                RETENTION_POLICY policy = policy_of(k);
                if (DRAVRETENTIONSetPolicyInfo("t", "n", &policy) != 0) ++failed;
                if (DRAVRETENTIONSetPolicyTimezone("t", "n", timezone_of(k).c_str()) != 0) ++failed;
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            for (long i = 0; i < rounds * 2; ++i) {
                RETENTION_POLICY policy{};
                if (DRAVRETENTIONGetPolicyInfo("t", "n", &policy) != 0)
                    ++failed;
                else if (!written_policy(policy))
                    ++torn;
                char zone[RETENTION_TZ_BUF_SIZE] = {};
                if (DRAVRETENTIONGetPolicyTimezone("t", "n", zone) != 0)
                    ++failed;
                else if (!written_timezone(zone))
                    ++torn;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(stray_store_files().empty());
}

}  // namespace
