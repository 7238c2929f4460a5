// The wait bound holds for a whole call, however many locks it takes and however often it tries
// again: a holder in another process lets each call have its first lock late and then keeps the
// next one (or, for a rename, takes the old name's lock back for each new attempt), and the call
// still ends within CORE_LOCK_WAIT_MS and a small margin, refused with CORE_ERR_BUSY.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "dravretention.h"
#include "retention_helpers.h"
#include "support.h"

namespace {

using namespace drav::test;

// Room for the work around the waits and for a loaded machine.
constexpr int64_t kMarginMs = 1500;

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pause_ms(unsigned ms) {
    usleep(ms * 1000);
}

using LockFn = int (*)(const char *, const char *, int, int *);

struct Step {
    LockFn lock;
    const char *name;
    int from_ms, until_ms;  // held from ... until, after the holder starts
};

// A child that holds each step's lock exclusively over its span; it writes /tmp/holding once the
// locks held from the start are taken.
pid_t start_holder(std::vector<Step> steps) {
    return start_child([steps] {
        std::vector<int> handles(steps.size(), -1);
        const int64_t start = now_ms();
        bool announced = false;
        for (;;) {
            const int64_t at = now_ms() - start;
            bool all_done = true;
            for (size_t i = 0; i < steps.size(); ++i) {
                const Step &s = steps[i];
                if (handles[i] == -1 && at >= s.from_ms && at < s.until_ms &&
                    s.lock("p", s.name, CORE_LOCK_EXCLUSIVE, &handles[i]) == 0)
                    return 1;
                if (handles[i] != -1 && at >= s.until_ms) {
                    DRAVRETENTIONUnlock(handles[i]);
                    handles[i] = -2;  // done with this step
                }
                if (handles[i] != -2) all_done = false;
            }
            if (!announced) {
                write_file("/tmp/holding", "");
                announced = true;
            }
            if (all_done) return 0;
            pause_ms(1);
        }
    });
}

// Runs call against the holder: the call must fail busy within the bound and the margin.
void expect_bounded(const std::vector<Step> &steps, const std::function<int()> &call) {
    const pid_t holder = start_holder(steps);
    while (!exists("/tmp/holding")) pause_ms(1);
    clear_error();
    const int64_t start = now_ms();
    const int result = call();
    const int64_t took = now_ms() - start;
    const int code = DLIBCErrGet();
    kill(holder, SIGKILL);
    wait_child(holder);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(code, CORE_ERR_BUSY);
    EXPECT_LE(took, CORE_LOCK_WAIT_MS + kMarginMs);
}

int list_nothing(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extraDropNum) {
    *targets = static_cast<RETENTION_TARGET *>(malloc(sizeof(RETENTION_TARGET)));
    *count = 0;
    *extraDropNum = 0;
    return 0;
}

// The policy lock comes free after 5 s, the timezone lock never within the bound.
const std::vector<Step> kLateThenHeld = {{DRAVRETENTIONPolicyLock, "a", 0, 5000},
                                         {DRAVRETENTIONTimezoneLock, "a", 0, 30000}};

TEST(LockBounds, ARemoveWaitsForItsTwoLocksWithinOneBound) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "a", &kOnesPolicy), 0);
    expect_bounded(kLateThenHeld, [] { return DRAVRETENTIONRemovePolicy("p", "a"); });
}

TEST(LockBounds, ARunReadsItsTwoRecordsWithinOneBound) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "a", &kOnesPolicy), 0);
    expect_bounded(kLateThenHeld,
                   [] { return DRAVRETENTIONRunPolicy("p", "a", list_nothing, nullptr, nullptr); });
}

TEST(LockBounds, ARenameRetriesWithinOneBound) {
    // The new name stays busy, so the rename tries again and again; the old name's lock comes
    // free after 3 s and is taken back after 5 s, so a late attempt waits for it anew.
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "a", &kOnesPolicy), 0);
    expect_bounded({{DRAVRETENTIONPolicyLock, "a", 0, 3000},
                    {DRAVRETENTIONPolicyLock, "a", 5000, 30000},
                    {DRAVRETENTIONPolicyLock, "b", 0, 30000}},
                   [] { return DRAVRETENTIONRenamePolicy("p", "a", "b"); });
}

}  // namespace
