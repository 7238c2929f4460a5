// Plans on many threads at once, each in a zone of its own (rule strings and zone files), while
// another thread keeps changing TZ and converting local times: every plan gives the verdicts
// that it gives alone. Built also under ThreadSanitizer (label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "dravretention.h"
#include "retention_helpers.h"

namespace {

// Names of zone files come first, then rule strings. The offsets in a rule count westward, so
// -10:30 and -11 are 10:30 and 11 hours ahead of UTC, a daylight shift of only half an hour.
const char *const kZones[] = {"America/New_York",
                              "Europe/Paris",
                              "Australia/Lord_Howe",
                              "America/Sao_Paulo",
                              "Asia/Tehran",
                              "EST5EDT,M3.2.0,M11.1.0",
                              "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                              "CET-1CEST,M3.5.0,M10.5.0/3"};

const RETENTION_POLICY kPolicy = {.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
                                  .hourlyRetainNum = 48,
                                  .dailyRetainNum = 60,
                                  .weeklyRetainNum = 30,
                                  .monthlyRetainNum = 24,
                                  .yearlyRetainNum = 10,
                                  .recentlyRetainNum = 3};

// Targets every 20 minutes to 3 days over 2000 to 2030, shuffled.
std::vector<RETENTION_TARGET> listing() {
    // Steps average about 36 hours, so the 30 years give roughly 7,200 targets. The order handed
    // out is not time order, so each plan has to sort out the times itself.
    std::vector<RETENTION_TARGET> targets;
    std::mt19937_64 random(7);
    for (uint64_t t = 946684800; t < 1893456000; t += 1200 + random() % 259200)
        targets.push_back(drav::test::target("t", t, random() % 50 == 0 ? 1 : 0, 0, t));
    std::shuffle(targets.begin(), targets.end(), random);
    return targets;
}

// A failed plan comes back empty. The size check on the baseline catches that, and in a planner
// thread it counts as differing from the baseline.
std::vector<uint32_t> plan(const char *zone, const std::vector<RETENTION_TARGET> &targets) {
    std::vector<uint32_t> reasons(targets.size());
    if (DRAVRETENTIONPlanTargets(&kPolicy, zone, 0, targets.data(),
                                 static_cast<uint32_t>(targets.size()), reasons.data()) != 0)
        reasons.clear();
    return reasons;
}

TEST(PlanThreads, EightZonesBesideAThreadThatChangesTz) {
    const std::vector<RETENTION_TARGET> targets = listing();
    // The baselines are taken before any other thread exists, so nothing changes TZ while they are
    // made.
    std::vector<std::vector<uint32_t>> alone;
    for (const char *zone : kZones) {
        alone.push_back(plan(zone, targets));
        ASSERT_EQ(alone.back().size(), targets.size()) << zone;
    }
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        const char *zones[] = {"UTC0", "JST-9", "America/Denver", "Europe/Helsinki"};
        int hours = 0;
        for (unsigned i = 0; !stop.load(); ++i) {
            setenv("TZ", zones[i % 4], 1);
            tzset();
            const time_t t = static_cast<time_t>(i) * 7919;
            struct tm tm {};
            localtime_r(&t, &tm);
            // Summing the hours gives the conversions a result that is used.
            hours += tm.tm_hour;
        }
        EXPECT_GE(hours, 0);
    });
    std::vector<std::thread> planners;
    std::atomic<int> differing{0};
    // z is captured by value because the loop moves on while the thread runs. Differences go to an
    // atomic counter, checked once after the joins.
    for (size_t z = 0; z < std::size(kZones); ++z)
        planners.emplace_back([&, z] {
            for (int round = 0; round < 5; ++round)
                if (plan(kZones[z], targets) != alone[z]) ++differing;
        });
    // The planners are joined before stop is set, so TZ keeps changing until the last plan ends.
    // The changer is joined before unsetenv, which must not run beside its setenv.
    for (std::thread &t : planners) t.join();
    stop = true;
    changer.join();
    unsetenv("TZ");
    EXPECT_EQ(differing.load(), 0);
}

}  // namespace
