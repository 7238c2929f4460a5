// Each store operation stopped at each of its crash points in turn: a child runs the operation
// and ends just before its k-th call that changes or syncs a file or a directory, for k = 1, 2,
// ... until the operation gets through. After every stop the store holds the state from before
// the operation or the one after it, each record whole, each pair whole or gone; and every kind
// of later call works on it and leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crash_scenarios.h"
#include "hardening.h"
#include "syscall_recorder.h"

namespace {

using namespace drav::test;
using namespace drav::test::crash;
using namespace drav::test::hardening;

// Stops the operation at every crash point in turn, then lets it run through; returns how many
// crash points it has.
long run_scenario(const Scenario &scenario) {
    const long kLimit = 1000;
    for (long k = 1; k <= kLimit; ++k) {
        wipe_roots();
        scenario.setup();
        if (::testing::Test::HasFatalFailure()) return k;
        EXPECT_EQ(read_world(), scenario.before) << scenario.what << ": setup";
        const pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return k;
        }
        if (pid == 0) {
            crash_before_call(k);
            _exit(scenario.operate() == 0 ? 0 : 1);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        const World world = read_world();
        if (WIFEXITED(status) && WEXITSTATUS(status) == kCrashExit) {
            EXPECT_TRUE(world == scenario.before || world == scenario.after)
                << scenario.what << ", stopped before call " << k << ":" << text(world)
                << "\nneither the state before:" << text(scenario.before)
                << "\nnor the one after:" << text(scenario.after);
            expect_later_calls_work("k=" + std::to_string(k));
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << scenario.what << " failed when not stopped (status " << status << ")";
        EXPECT_EQ(world, scenario.after) << scenario.what << ":" << text(world);
        expect_later_calls_work("k=" + std::to_string(k));
        return k - 1;
    }
    ADD_FAILURE() << scenario.what << ": more than " << kLimit << " crash points";
    return kLimit;
}

TEST(CrashPoints, EveryStopOfEveryStoreOperationLeavesTheStateBeforeOrAfter) {
    const std::vector<Scenario> scenarios = store_scenarios();
    std::string counts;
    for (const Scenario &scenario : scenarios) {
        const long points = run_scenario(scenario);
        counts += std::string(counts.empty() ? "" : " ") + "\"" + scenario.what +
                  "\"=" + std::to_string(points);
        if (HasFatalFailure()) return;
    }
    figures("crash_points", counts);
}

}  // namespace
