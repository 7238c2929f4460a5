// The public plan and error names as a caller uses them: reasons by the caller's index with the
// array left as it was, the run's time order, the zone switched and restored, retention off,
// the refusals, no file touched; and a name for every error code. The plan's verdicts against
// the engine and the retention run over random inputs are in unit_engine_differential.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dravretention.h"
#include "retention_helpers.h"
#include "support.h"

namespace {

using drav::test::clear_error;

constexpr uint32_t kHourly = RETENTION_REASON_HOURLY, kDaily = RETENTION_REASON_DAILY,
                   kRecent = RETENTION_REASON_RECENT, kLocked = RETENTION_REASON_LOCKED,
                   kNewest = RETENTION_REASON_NEWEST_HOUR, kAll = RETENTION_REASON_ALL;

RETENTION_TARGET target(const char *id, uint64_t time, int32_t user_lock = 0) {
    return drav::test::target(id, time, user_lock, 0, time ^ 0x5a5a);
}

// 01:00 to 07:00 UTC on 5 May 2021: one day in UTC, two in US Eastern (daylight) time.
const std::vector<RETENTION_TARGET> kAcrossEasternMidnight = {
    target("07Z", 1620198000), target("01Z", 1620176400), target("05Z", 1620190800),
    target("03Z", 1620183600)};

struct Plan {
    int result;
    int error;
    std::vector<uint32_t> reasons;
};

Plan plan(const RETENTION_POLICY &policy, const char *zone, int32_t drop,
          std::vector<RETENTION_TARGET> targets) {
    const std::vector<RETENTION_TARGET> listed = targets;
    Plan p{0, 0, std::vector<uint32_t>(targets.size() + 1, 0xdeadbeef)};
    clear_error();
    p.result = DRAVRETENTIONPlanTargets(&policy, zone, drop, targets.data(),
                                        static_cast<uint32_t>(targets.size()), p.reasons.data());
    p.error = DLIBCErrGet();
    // The caller's array is read only, and no word past the count is written.
    EXPECT_TRUE(targets.empty() || std::memcmp(targets.data(), listed.data(),
                                               targets.size() * sizeof(RETENTION_TARGET)) == 0);
    EXPECT_EQ(p.reasons.back(), 0xdeadbeefu);
    p.reasons.pop_back();
    return p;
}

class PlanTargets : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};

TEST_F(PlanTargets, ReasonsByTheCallersIndexInTheRunsOrder) {
    struct Case {
        const char *name;
        RETENTION_POLICY policy;
        const char *zone;
        int32_t drop;
        std::vector<RETENTION_TARGET> targets;
        std::vector<uint32_t> reasons;
    };
    const uint64_t t0 = 1620172800;  // 2021-05-05 00:00:00 UTC
    const Case cases[] = {
        {"daily in UTC: one day",
         {.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5},
         "",
         0,
         kAcrossEasternMidnight,
         {kNewest, kDaily, 0, 0}},
        {"daily in the pair's zone: two days",
         {.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5},
         drav::test::kEastern,
         0,
         kAcrossEasternMidnight,
         {kNewest, kDaily, kDaily, 0}},
        // Equal times: the first in the caller's array starts the hour, wherever it stands.
        {"equal times in array order",
         {.policyType = RETENTION_TYPE_PERIODIC, .hourlyRetainNum = 5},
         nullptr,
         0,
         {target("newest", t0 + 7200), target("second", t0), target("first", t0)},
         {kNewest, kHourly, 0}},
        {"recent and locked, then the drop",
         {.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 2},
         "",
         1,
         {target("c", t0 + 20), target("a", t0, 1), target("d", t0 + 30), target("b", t0 + 10)},
         {0, kLocked, kRecent, 0}},
        {"no rule bit: everything, the drop too",
         {.policyType = 0x10},
         "",
         1,
         {target("b", t0 + 10), target("a", t0, 1), target("c", t0 + 20)},
         {0, kAll | kLocked, kAll}},
        // Retention off: a run would not even list the targets, so nothing goes.
        {"policy type 0",
         {.policyType = 0, .dailyRetainNum = 1},
         "",
         5,
         {target("late", uint64_t{1} << 40), target("a", t0)},
         {kAll, kAll}},
        {"no targets", {.policyType = RETENTION_TYPE_PERIODIC}, "", 0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Plan p = plan(c.policy, c.zone, c.drop, c.targets);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.reasons, c.reasons);
        EXPECT_STREQ(std::getenv("TZ"), "UTC0");
    }
}

TEST_F(PlanTargets, TheCallersZoneIsRestoredAndInForce) {
    const RETENTION_POLICY daily = {.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5};
    for (bool tz_set : {true, false}) {
        SCOPED_TRACE(tz_set ? "TZ set" : "TZ unset");
        if (!tz_set) unsetenv("TZ");
        tzset();
        Plan p = plan(daily, drav::test::kEastern, 0, kAcrossEasternMidnight);
        ASSERT_EQ(p.result, 0);
        if (tz_set) {
            EXPECT_STREQ(std::getenv("TZ"), "UTC0");
            time_t noon = 1620216000;  // 12:00 UTC: localtime must not still be Eastern
            struct tm tm {};
            localtime_r(&noon, &tm);
            EXPECT_EQ(tm.tm_hour, 12);
        } else {
            EXPECT_EQ(std::getenv("TZ"), nullptr);
        }
    }
}

// The plan reads its zone itself: the environment, the caller's TZ entry included, is never
// written, so that other threads may read and change it meanwhile.
TEST_F(PlanTargets, LeavesTheEnvironmentAlone) {
    const RETENTION_POLICY daily = {.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5};
    char entry[] = "TZ=UTC0";
    char *own[] = {entry, nullptr};
    char **saved = environ;
    environ = own;
    tzset();
    const Plan rule = plan(daily, drav::test::kEastern, 0, kAcrossEasternMidnight);
    const Plan file = plan(daily, "America/New_York", 0, kAcrossEasternMidnight);
    const bool untouched = environ == own && own[0] == entry && own[1] == nullptr;
    environ = saved;
    tzset();
    EXPECT_TRUE(untouched);
    EXPECT_EQ(rule.result, 0);
    // Eastern midnight falls between 03Z and 05Z: two days, each kept by its first target.
    EXPECT_EQ(rule.reasons, (std::vector<uint32_t>{kNewest, kDaily, kDaily, 0}));
    EXPECT_EQ(file.reasons, rule.reasons);
}

// While the process has a single thread, the caller's zone follows TZ from one plan to the next;
// once it has started a thread, the zone last read stays, since another thread may then change
// the environment under a read. The case runs again in a process of its own, which has started
// no thread yet.
TEST(PlanTargetsEnvironment, TheCallersZoneFollowsTzUntilAThreadStarts) {
    if (std::getenv("DRAV_FRESH_PROCESS") == nullptr) {
        EXPECT_EQ(drav::test::rerun_case_with(
                      "PlanTargetsEnvironment.TheCallersZoneFollowsTzUntilAThreadStarts",
                      "DRAV_FRESH_PROCESS", "1"),
                  0);
        return;
    }
    const RETENTION_POLICY daily = {.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5};
    const std::vector<uint32_t> utc = plan(daily, "UTC0", 0, kAcrossEasternMidnight).reasons;
    const std::vector<uint32_t> eastern =
        plan(daily, drav::test::kEastern, 0, kAcrossEasternMidnight).reasons;
    ASSERT_NE(utc, eastern);
    for (const char *zone : {"UTC0", drav::test::kEastern, "UTC0"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        EXPECT_EQ(plan(daily, nullptr, 0, kAcrossEasternMidnight).reasons,
                  std::strcmp(zone, "UTC0") == 0 ? utc : eastern);
    }
    setenv("TZ", drav::test::kEastern, 1);
    EXPECT_EQ(plan(daily, "", 0, kAcrossEasternMidnight).reasons, eastern);
    std::thread([] {}).join();
    setenv("TZ", "UTC0", 1);
    EXPECT_EQ(plan(daily, nullptr, 0, kAcrossEasternMidnight).reasons, eastern);
}

TEST_F(PlanTargets, RefusalsLeaveTheWordsAlone) {
    const RETENTION_POLICY periodic = {.policyType = RETENTION_TYPE_PERIODIC, .hourlyRetainNum = 1};
    RETENTION_TARGET one = target("a", 1000);
    uint32_t word = 7;
    struct Case {
        const char *name;
        const RETENTION_POLICY *policy;
        const RETENTION_TARGET *targets;
        uint32_t count;
        uint32_t *reasons;
    };
    const Case cases[] = {
        {"null policy", nullptr, &one, 1, &word},
        {"null targets", &periodic, nullptr, 1, &word},
        {"null reasons", &periodic, &one, 1, nullptr},
        {"null policy, no targets", nullptr, nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear_error();
        EXPECT_EQ(DRAVRETENTIONPlanTargets(c.policy, "", 0, c.targets, c.count, c.reasons), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        EXPECT_EQ(word, 7u);
    }
    clear_error();
    EXPECT_EQ(DRAVRETENTIONPlanTargets(&periodic, nullptr, 0, nullptr, 0, nullptr), 0);

    // A time that the period rules cannot place fails the plan, as it fails the run; the
    // recent rule has no such bound.
    Plan late =
        plan(periodic, drav::test::kEastern, 0, {target("a", 1000), target("b", 2147483648ULL)});
    EXPECT_EQ(late.result, -1);
    EXPECT_EQ(late.error, CORE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(late.reasons, (std::vector<uint32_t>{0xdeadbeef, 0xdeadbeef}));
    EXPECT_STREQ(std::getenv("TZ"), "UTC0");
    Plan recent = plan({.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 1}, "", 0,
                       {target("a", 1000), target("b", 2147483648ULL)});
    EXPECT_EQ(recent.result, 0);
    EXPECT_EQ(recent.reasons, (std::vector<uint32_t>{0, kRecent}));
}

TEST_F(PlanTargets, TouchesNoFile) {
    std::vector<RETENTION_TARGET> targets = kAcrossEasternMidnight;
    plan({.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
          .hourlyRetainNum = 2,
          .recentlyRetainNum = 1},
         "CET-1CEST", 0, targets);
    EXPECT_FALSE(drav::test::exists(drav::test::kStoreRoot));
    EXPECT_FALSE(drav::test::exists(drav::test::kLockRoot));
}

// Each code that the library or the core layer records is named by its macro, then says what it
// means in words of its own; no code, and codes that neither records, have the texts below.
TEST(ErrorName, EveryCodeHasAText) {
#define DRAV_CODE(code) \
    { code, #code }
    const struct {
        int code;
        const char *name;
    } codes[] = {DRAV_CODE(CORE_ERR_BAD_ARGUMENT), DRAV_CODE(CORE_ERR_NO_MEMORY),
                 DRAV_CODE(CORE_ERR_NOT_FOUND),    DRAV_CODE(CORE_ERR_IO),
                 DRAV_CODE(CORE_ERR_CORRUPT),      DRAV_CODE(CORE_ERR_BUSY)};
#undef DRAV_CODE
    std::set<std::string> texts;
    for (const auto &c : codes) {
        const std::string text = DRAVRETENTIONErrorName(c.code);
        const std::string name = std::string(c.name) + ": ";
        EXPECT_TRUE(text.starts_with(name)) << text;
        EXPECT_TRUE(text.size() > name.size() && std::islower(text[name.size()])) << text;
        EXPECT_TRUE(texts.insert(text).second) << "a second code with " << text;
    }
    EXPECT_STREQ(DRAVRETENTIONErrorName(CORE_ERR_BAD_ARGUMENT),
                 "CORE_ERR_BAD_ARGUMENT: bad argument");
    EXPECT_STREQ(DRAVRETENTIONErrorName(0), "no error recorded");
    for (int unknown : {-1, 0x0D01, INT_MIN, INT_MAX})
        EXPECT_STREQ(DRAVRETENTIONErrorName(unknown), "unknown error code") << unknown;
}

}  // namespace
