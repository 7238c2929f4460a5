// Plans in the caller's zone on many threads when that zone is one that only the C library
// reads as meant: TZ is CET-1CEST from the start, a rule string without its change rules, which
// the C library completes with rules of its own choosing (posixrules). The plans then convert
// through the C library, and still read nothing of the environment while another thread adds
// variables to it and removes them, and decide as the reference does with the C library's own
// localtime and mktime. Built also under ThreadSanitizer (label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dravretention.h"
#include "reference_retention.h"
#include "retention_helpers.h"

namespace {

// Before the library and the test main read the environment.
const bool own_environment = [] {
    setenv("TZ", "CET-1CEST", 1);
    return true;
}();

const RETENTION_POLICY kPolicy = {.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
                                  .hourlyRetainNum = 30,
                                  .dailyRetainNum = 40,
                                  .weeklyRetainNum = 60,
                                  .monthlyRetainNum = 24,
                                  .yearlyRetainNum = 10,
                                  .recentlyRetainNum = 2};

// Targets an hour to a day and a half apart over two years of daylight-saving changes,
// shuffled.
std::vector<RETENTION_TARGET> listing() {
    std::vector<RETENTION_TARGET> targets;
    std::mt19937_64 random(11);
    for (uint64_t t = 1609459200; t < 1672531200; t += 3600 + random() % 129600)
        targets.push_back(drav::test::target("t", t, 0, 0, t));
    std::shuffle(targets.begin(), targets.end(), random);
    return targets;
}

// Whether each target is retained, in the listing's order.
std::vector<bool> plan(const std::vector<RETENTION_TARGET> &targets) {
    std::vector<uint32_t> reasons(targets.size());
    if (DRAVRETENTIONPlanTargets(&kPolicy, nullptr, 0, targets.data(),
                                 static_cast<uint32_t>(targets.size()), reasons.data()) != 0)
        return {};
    std::vector<bool> retained(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) retained[i] = reasons[i] != 0;
    return retained;
}

std::vector<bool> reference(const std::vector<RETENTION_TARGET> &targets) {
    const drav::reference::Verdict verdict = drav::reference::decide(kPolicy, "", 0, targets);
    std::vector<bool> retained(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) retained[verdict.order[i]] = verdict.retained[i];
    return retained;
}

TEST(PlanThreadsLibcZone, VariablesAddedOnAnotherThread) {
    const std::vector<RETENTION_TARGET> targets = listing();
    const std::vector<bool> expected = reference(targets);
    ASSERT_EQ(plan(targets), expected);
    std::atomic<bool> stop{false};
    std::atomic<long> plans{0}, differing{0};
    std::vector<std::thread> planners;
    for (int k = 0; k < 8; ++k)
        planners.emplace_back([&] {
            while (!stop.load()) {
                if (plan(targets) != expected) ++differing;
                ++plans;
            }
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (unsigned round = 0; std::chrono::steady_clock::now() < until; ++round) {
        const std::string stem = "DRAV_LIBC_" + std::to_string(round % 8) + "_";
        for (int i = 0; i < 100; ++i) setenv((stem + std::to_string(i)).c_str(), "1", 1);
        for (int i = 0; i < 100; ++i) unsetenv((stem + std::to_string(i)).c_str());
    }
    stop = true;
    for (std::thread &t : planners) t.join();
    EXPECT_GT(plans.load(), 0);
    EXPECT_EQ(differing.load(), 0);
}

}  // namespace
