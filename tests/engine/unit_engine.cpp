// The retention engine's pure functions: time order, period starts (local time, week start),
// the period marker and the rules over a sorted array. Every case runs in a fixed POSIX zone.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "retention_engine.h"
#include "retention_helpers.h"
#include "retention_sort.h"
#include "support.h"

using namespace dravretention;
using drav::test::clear_error;

// When set, DLIBCStrGet fails as on an exhausted heap: the copy of the caller's TZ cannot be made.
static bool fail_string_copies = false;

extern "C" char *DLIBCStrGet(const char *format, ...) noexcept {
    if (fail_string_copies) {
        DLIBCErrSetEx(CORE_ERR_NO_MEMORY, "unit_engine.cpp", __LINE__);
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    if (vasprintf(&text, format, args) < 0) text = nullptr;
    va_end(args);
    return text;
}

namespace {

using drav::test::kEastern;
using drav::test::kOnesPolicy;
using drav::test::kUtc;
using drav::test::target;

void use_zone(const char *zone) {
    drav::test::set_caller_tz(zone);
}

// A local time "YYYY-MM-DD HH:MM:SS" in the zone now in force, as seconds since the epoch.
uint64_t at(const char *text) {
    struct tm tm {};
    EXPECT_EQ(sscanf(text, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                     &tm.tm_min, &tm.tm_sec),
              6)
        << text;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<uint64_t>(mktime(&tm));
}

std::vector<RETENTION_TARGET> targets_at(const std::vector<const char *> &times) {
    std::vector<RETENTION_TARGET> targets;
    for (const char *time : times) targets.push_back(target(time, at(time)));
    return targets;
}

// The ids that the rules do not retain, oldest first, after sorting, and the reason words.
struct Verdict {
    int result = 0;
    std::vector<std::string> pruned;
    std::vector<uint32_t> reasons;
};

Verdict decide(const RETENTION_POLICY &policy, std::vector<RETENTION_TARGET> targets,
               int32_t extraDrop = 0, const char *zone = "") {
    Verdict verdict;
    auto count = static_cast<uint32_t>(targets.size());
    sort_targets(targets.data(), count);
    verdict.reasons.assign(count, 0xdeadbeef);
    verdict.result =
        decide_retention(policy, zone, extraDrop, targets.data(), count, verdict.reasons.data());
    for (uint32_t i = 0; i < count; ++i)
        if (verdict.reasons[i] == 0) verdict.pruned.emplace_back(targets[i].id);
    return verdict;
}

class Engine : public testing::Test {
protected:
    void SetUp() override {
        use_zone(kUtc);
        clear_error();
    }
};

using Ids = std::vector<std::string>;

// ---- time order ----

TEST_F(Engine, SortIsByUnsignedTimeAndStableAmongEqualTimes) {
    std::vector<RETENTION_TARGET> targets;
    // Enough targets for the sort to merge runs rather than only insert; times repeat often,
    // and one lies above 2^63 (unsigned order).
    for (unsigned i = 0; i < 300; ++i) targets.push_back(target(std::to_string(i), (i * 7) % 5));
    targets.push_back(target("huge", 0x8000000000000000ULL));
    targets.insert(targets.begin() + 17, target("max", UINT64_MAX));
    sort_targets(targets.data(), static_cast<uint32_t>(targets.size()));

    for (size_t i = 1; i < targets.size(); ++i) {
        ASSERT_LE(targets[i - 1].time, targets[i].time) << i;
        if (targets[i - 1].time == targets[i].time && targets[i].time < 5) {
            EXPECT_LT(std::stoi(targets[i - 1].id), std::stoi(targets[i].id)) << i;
        }
    }
    EXPECT_STREQ(targets[targets.size() - 2].id, "huge");
    EXPECT_STREQ(targets.back().id, "max");
}

TEST_F(Engine, EqualTimesKeepListingOrderForTheBucketStart) {
    // Which of two equal times starts the hour decides which one the hourly rule keeps.
    for (const Ids &order : {Ids{"first", "second"}, Ids{"second", "first"}}) {
        std::vector<RETENTION_TARGET> targets = {target(order[0], at("2021-01-01 10:00:00")),
                                                 target(order[1], at("2021-01-01 10:00:00")),
                                                 target("newest", at("2021-01-01 12:00:00"))};
        Verdict v = decide(
            RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .hourlyRetainNum = 5}, targets);
        EXPECT_EQ(v.pruned, Ids{order[1]});
    }
}

// ---- period buckets ----

// The period-start bytes of targets at these times (already in order), all periods asked for.
std::vector<uint8_t> starts_of(const std::vector<uint64_t> &times) {
    std::vector<RETENTION_TARGET> targets;
    for (uint64_t time : times) targets.push_back(target("t", time));
    std::vector<uint8_t> starts(times.size(), 0xee);
    EXPECT_EQ(
        period_starts(targets.data(), static_cast<uint32_t>(targets.size()), 0x1f, starts.data()),
        0);
    return starts;
}

constexpr uint8_t kH = PERIOD_START_HOUR, kD = PERIOD_START_DAY, kW = PERIOD_START_WEEK,
                  kM = PERIOD_START_MONTH, kY = PERIOD_START_YEAR, kAll = 0x1f;

TEST_F(Engine, PeriodStartsWhereAnyKeyFieldChanges) {
    struct Case {
        const char *a;
        const char *b;
        uint8_t second;  // the start bits of the later target
    };
    const Case cases[] = {
        {"2021-05-05 10:00:00", "2021-05-05 10:59:59", 0},
        {"2021-05-05 10:59:59", "2021-05-05 11:00:00", kH},
        {"2021-05-05 23:59:59", "2021-05-06 00:00:00", kH | kD},
        // Saturday 23:59:59 and the Sunday after: two weeks; Sunday to the Saturday after: one.
        {"2021-05-08 23:59:59", "2021-05-09 00:00:00", kH | kD | kW},
        {"2021-05-09 00:00:00", "2021-05-15 23:59:59", kH | kD},
        {"2021-05-31 12:00:00", "2021-06-01 12:00:00", kH | kD | kM},
        // A week that starts on Sunday 30 December runs into January.
        {"2018-12-30 00:00:00", "2019-01-05 23:59:59", kH | kD | kM | kY},
        {"2018-12-29 23:59:59", "2019-01-05 23:59:59", kAll},
        // Same hour of the clock on another day, same month of another year.
        {"2021-05-05 10:00:00", "2021-05-06 10:00:00", kH | kD},
        {"2020-05-05 10:00:00", "2021-05-05 10:00:00", kAll},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(starts_of({at(c.a), at(c.b)}), (std::vector<uint8_t>{kAll, c.second}));
    }

    // Only the periods asked for are computed; the other bits stay 0.
    std::vector<RETENTION_TARGET> two = targets_at({"2021-05-08 23:59:59", "2021-05-09 00:00:00"});
    uint8_t starts[2];
    ASSERT_EQ(period_starts(two.data(), 2, kD | kY, starts), 0);
    EXPECT_EQ(starts[0], kD | kY);
    EXPECT_EQ(starts[1], kD);
}

TEST_F(Engine, PeriodStartsAcrossDaylightSavingChanges) {
    use_zone(kEastern);
    struct Case {
        const char *name;
        std::vector<uint64_t> times;
        uint8_t second;
    };
    const Case cases[] = {
        // Daylight-saving time begins 14 March 2021 at 02:00: the Monday after, in
        // daylight-saving time, gets its week start at 23:00 on the Saturday before, and so a
        // week of its own.
        {"week DST begins", {at("2021-03-14 01:00:00"), at("2021-03-15 12:00:00")}, kH | kD | kW},
        {"same flag, same week", {at("2021-03-14 03:00:00"), at("2021-03-15 12:00:00")}, kH | kD},
        {"week before DST", {at("2021-03-07 01:00:00"), at("2021-03-13 23:00:00")}, kH | kD},
        // It ends 7 November at 02:00: the later week start is 01:00 on the same Sunday.
        {"week DST ends", {at("2021-11-07 00:30:00"), at("2021-11-08 12:00:00")}, kH | kD},
        // 01:30 EDT and 01:30 EST: the repeated hour is one bucket.
        {"repeated hour", {1636263000, 1636266600}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(starts_of(c.times), (std::vector<uint8_t>{kAll, c.second}));
    }
}

TEST_F(Engine, PeriodStartsRefuseTimesWithoutLocalTime) {
    std::vector<RETENTION_TARGET> targets = {target("a", 0), target("b", 2147483647),
                                             target("c", 2147483648ULL)};
    uint8_t starts[3];
    EXPECT_EQ(period_starts(targets.data(), 2, kAll, starts), 0);  // 2147483647 converts
    for (uint64_t late : {uint64_t{2147483648}, uint64_t{UINT64_MAX}}) {
        targets[2].time = late;
        clear_error();
        EXPECT_EQ(period_starts(targets.data(), 3, kH, starts), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    clear_error();
    EXPECT_EQ(period_starts(nullptr, 1, kH, starts), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    clear_error();
    EXPECT_EQ(period_starts(targets.data(), 1, kH, nullptr), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(period_starts(targets.data(), 0, kH, starts), 0);
}

TEST_F(Engine, MarkPeriodMarksTheNewestBucketStarts) {
    // P: the reason of the rule being marked.
    constexpr uint32_t H = RETENTION_REASON_NEWEST_HOUR, P = RETENTION_REASON_DAILY;
    struct Case {
        const char *name;
        std::vector<const char *> times;
        uint8_t period;
        uint32_t retain;
        std::vector<uint32_t> before;
        std::vector<uint32_t> after;
    };
    const std::vector<const char *> hours = {"2021-05-05 10:05:00", "2021-05-05 10:20:00",
                                             "2021-05-05 10:40:00", "2021-05-05 11:10:00",
                                             "2021-05-05 13:30:00"};
    const Case cases[] = {
        {"hourly 2", hours, kH, 2, {0, 0, 0, 0, H}, {P, 0, 0, P, H}},
        {"hourly 1", hours, kH, 1, {0, 0, 0, 0, H}, {0, 0, 0, P, H}},
        {"hourly 0", hours, kH, 0, {0, 0, 0, 0, H}, {0, 0, 0, 0, H}},
        {"all buckets", hours, kH, 4294967295u, {0, 0, 0, 0, H}, {P, 0, 0, P, H}},
        // Bucket starts within the newest hour are passed over and do not count.
        {"newest hour not counted",
         {"2021-05-05 09:10:00", "2021-05-05 10:30:00", "2021-05-05 10:50:00",
          "2021-05-05 11:20:00"},
         kH,
         5,
         {0, H, H, H},
         {P, H, H, H}},
        // The first target of each day, not its last.
        {"daily 2",
         {"2021-05-03 08:00:00", "2021-05-03 20:00:00", "2021-05-04 09:00:00",
          "2021-05-04 21:00:00", "2021-05-05 10:00:00"},
         kD,
         2,
         {0, 0, 0, 0, H},
         {P, 0, P, 0, H}},
        // Other bits stay; a start kept by an earlier rule still counts.
        {"keeps other bits",
         {"2021-05-03 08:00:00", "2021-05-04 08:00:00", "2021-05-05 08:00:00"},
         kD,
         2,
         {RETENTION_REASON_LOCKED, RETENTION_REASON_HOURLY, 0},
         {RETENTION_REASON_LOCKED, RETENTION_REASON_HOURLY | P, P}},
        {"single target", {"2021-05-03 08:00:00"}, kY, 1, {0}, {P}},
        {"single newest", {"2021-05-03 08:00:00"}, kY, 1, {H}, {H}},
        {"equal times share a bucket",
         {"2021-05-03 08:00:00", "2021-05-03 08:00:00", "2021-05-03 08:00:00"},
         kH,
         3,
         {0, 0, 0},
         {P, 0, 0}},
        {"monthly over a year",
         {"2020-12-31 23:00:00", "2021-01-01 00:00:00", "2021-01-31 23:59:59",
          "2021-02-01 00:00:00"},
         kM,
         10,
         {0, 0, 0, 0},
         {P, P, 0, P}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RETENTION_TARGET> targets = targets_at(c.times);
        auto count = static_cast<uint32_t>(targets.size());
        std::vector<uint8_t> starts(count);
        ASSERT_EQ(period_starts(targets.data(), count, kAll, starts.data()), 0);
        std::vector<uint32_t> reasons = c.before;
        const PeriodMark rule{c.period, c.retain, P};
        mark_periods(starts.data(), count, &rule, 1, reasons.data());
        EXPECT_EQ(reasons, c.after);
    }
}

// ---- the rules over a sorted array ----

TEST_F(Engine, PolicyBitsAndRules) {
    const uint64_t t0 = at("2021-05-05 00:00:00");
    // Five targets an hour apart, the second locked by a user, the third with user_lock 2.
    const std::vector<RETENTION_TARGET> five = {target("a", t0), target("b", t0 + 3600, 1),
                                                target("c", t0 + 7200, 2), target("d", t0 + 10800),
                                                target("e", t0 + 14400)};
    struct Case {
        const char *name;
        RETENTION_POLICY policy;
        std::vector<RETENTION_TARGET> targets;
        int32_t extraDrop;
        Ids pruned;
    };
    const Case cases[] = {
        {"retain all", RETENTION_POLICY{.policyType = 0x10}, five, 0, {}},
        {"retain all, drop 2", RETENTION_POLICY{.policyType = 0x10}, five, 2, {"a", "c"}},
        {"retain all, negative drop", RETENTION_POLICY{.policyType = 0x10}, five, -3, {}},
        {"bit 2 keeps locked only",
         RETENTION_POLICY{.policyType = 2,
                          .hourlyRetainNum = 9,
                          .dailyRetainNum = 9,
                          .weeklyRetainNum = 9,
                          .monthlyRetainNum = 9,
                          .yearlyRetainNum = 9,
                          .recentlyRetainNum = 9},
         five,
         0,
         {"a", "c", "d", "e"}},
        {"bit 8 keeps locked only",
         RETENTION_POLICY{.policyType = 8,
                          .hourlyRetainNum = 9,
                          .dailyRetainNum = 9,
                          .weeklyRetainNum = 9,
                          .monthlyRetainNum = 9,
                          .yearlyRetainNum = 9,
                          .recentlyRetainNum = 9},
         five,
         0,
         {"a", "c", "d", "e"}},
        {"app lock",
         RETENTION_POLICY{.policyType = 8},
         {target("x", 1, 0, 1), target("y", 2, 0, 2), target("z", 3, 2, 1)},
         0,
         {"y"}},
        // Newest hour: 3599 seconds older than the newest is kept, 3600 is not.
        {"periodic, counts 0",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC},
         {target("old", t0), target("lock", t0 + 1, 0, 1), target("3600", t0 + 6400),
          target("3599", t0 + 6401), target("new", t0 + 10000)},
         0,
         {"old", "3600"}},
        {"recent 3 of 5",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 3},
         five,
         0,
         {"a"}},
        {"recent 3 of 5, no lock",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 3},
         {target("1", 10), target("2", 20), target("3", 30), target("4", 40), target("5", 50)},
         0,
         {"1", "2"}},
        {"recent 3 of 2",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 3},
         {target("1", 10), target("2", 20)},
         0,
         {}},
        {"recent bit with count 0",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT},
         five,
         0,
         {"a", "c", "d", "e"}},
        {"recent count without the bit",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .recentlyRetainNum = 5},
         five,
         0,
         {"a", "c", "d"}},
        // Periodic or recent: hourly 1 keeps d (e is the newest hour), recent 1 keeps e.
        {"periodic and recent",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
                          .hourlyRetainNum = 1,
                          .recentlyRetainNum = 1},
         five,
         0,
         {"a", "c"}},
        // The oldest retained target is locked: the next unlocked one is dropped instead.
        {"drop skips locked",
         RETENTION_POLICY{.policyType = 0x10},
         {target("l", 1, 1), target("m", 2), target("n", 3)},
         1,
         {"m"}},
        {"drop more than retained",
         RETENTION_POLICY{.policyType = 0x10},
         {target("l", 1, 1), target("m", 2), target("n", 3, 0, 1), target("o", 4)},
         100,
         {"m", "o"}},
        // Dropping passes over targets that no rule retains.
        {"drop counts only retained",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 2},
         five,
         1,
         {"a", "c", "d"}},
        {"drop the newest hour too",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC},
         five,
         1,
         {"a", "c", "d", "e"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Verdict v = decide(c.policy, c.targets, c.extraDrop);
        ASSERT_EQ(v.result, 0);
        EXPECT_EQ(v.pruned, c.pruned);
    }
}

TEST_F(Engine, ReasonWords) {
    const uint64_t t0 = at("2021-05-05 00:00:00");
    std::vector<RETENTION_TARGET> targets = {
        target("old-locked", t0 - 86400, 1),  // day 1
        target("day-start", t0),              // day 2, hour 0
        target("same-hour", t0 + 600),        //
        target("hour-1", t0 + 3600),          //
        target("newest", t0 + 7200),          // newest hour
    };
    const RETENTION_POLICY policy = {.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
                                     .hourlyRetainNum = 2,
                                     .dailyRetainNum = 2,
                                     .yearlyRetainNum = 1,
                                     .recentlyRetainNum = 2};
    // Hourly 2: hour-1, day-start. Daily 2: day-start, old-locked. Yearly 1: old-locked.
    // Recent 2: hour-1, newest.
    const std::vector<uint32_t> kept = {
        RETENTION_REASON_LOCKED | RETENTION_REASON_DAILY | RETENTION_REASON_YEARLY,
        RETENTION_REASON_HOURLY | RETENTION_REASON_DAILY, 0,
        RETENTION_REASON_HOURLY | RETENTION_REASON_RECENT,
        RETENTION_REASON_RECENT | RETENTION_REASON_NEWEST_HOUR};
    Verdict v = decide(policy, targets);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.reasons, kept);
    // The drop of 1 gives up day-start, the oldest unlocked: its word becomes 0.
    std::vector<uint32_t> after_drop = kept;
    after_drop[1] = 0;
    EXPECT_EQ(decide(policy, targets, 1).reasons, after_drop);

    constexpr uint32_t A = RETENTION_REASON_ALL;
    EXPECT_EQ(decide({.policyType = 0x10}, targets).reasons,
              (std::vector<uint32_t>{A | RETENTION_REASON_LOCKED, A, A, A, A}));

    // The weekly and monthly rules mark too.
    Verdict weeks =
        decide({.policyType = RETENTION_TYPE_PERIODIC, .weeklyRetainNum = 3, .monthlyRetainNum = 3},
               {target("w1", at("2021-04-28 12:00:00")), target("w2", at("2021-05-02 12:00:00")),
                target("w3", t0)});
    EXPECT_EQ(weeks.reasons,
              (std::vector<uint32_t>{RETENTION_REASON_WEEKLY | RETENTION_REASON_MONTHLY,
                                     RETENTION_REASON_WEEKLY | RETENTION_REASON_MONTHLY,
                                     RETENTION_REASON_NEWEST_HOUR}));
}

TEST_F(Engine, HourlyAndDailyExamplesAsRuns) {
    Verdict hourly =
        decide(RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .hourlyRetainNum = 2},
               targets_at({"2021-05-05 10:05:00", "2021-05-05 10:20:00", "2021-05-05 10:40:00",
                           "2021-05-05 11:10:00", "2021-05-05 13:30:00"}));
    EXPECT_EQ(hourly.pruned, (Ids{"2021-05-05 10:20:00", "2021-05-05 10:40:00"}));

    Verdict daily =
        decide(RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 2},
               targets_at({"2021-05-03 08:00:00", "2021-05-03 20:00:00", "2021-05-04 09:00:00",
                           "2021-05-04 21:00:00", "2021-05-05 10:00:00"}));
    EXPECT_EQ(daily.pruned, (Ids{"2021-05-03 20:00:00", "2021-05-04 21:00:00"}));
}

TEST_F(Engine, TimeLimitBindsThePeriodRulesOnly) {
    const std::vector<RETENTION_TARGET> edge = {target("a", 2147480000), target("b", 2147483647)};
    const std::vector<RETENTION_TARGET> late = {target("a", 2147400000),
                                                target("b", 2147483648ULL)};
    EXPECT_EQ(decide(RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                                      .hourlyRetainNum = 5,
                                      .dailyRetainNum = 5,
                                      .weeklyRetainNum = 5,
                                      .monthlyRetainNum = 5,
                                      .yearlyRetainNum = 5},
                     edge)
                  .result,
              0);
    // Even with every count 0 the conversions are made.
    for (const RETENTION_POLICY &policy :
         {RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
         .hourlyRetainNum = 5,
         .dailyRetainNum = 5,
         .weeklyRetainNum = 5,
         .monthlyRetainNum = 5,
         .yearlyRetainNum = 5},
          RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC}}) {
        clear_error();
        EXPECT_EQ(decide(policy, late, 0, kEastern).result, -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        EXPECT_STREQ(getenv("TZ"), kUtc);
    }
    Verdict recent =
        decide(RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 1}, late);
    EXPECT_EQ(recent.result, 0);
    EXPECT_EQ(recent.pruned, Ids{"a"});
}

TEST_F(Engine, UnsortedTargetsAreRefusedByThePeriodRules) {
    std::vector<RETENTION_TARGET> targets = {target("new", 200), target("old", 100)};
    uint32_t reasons[2];
    EXPECT_EQ(decide_retention(
                  RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .hourlyRetainNum = 1},
                  kEastern, 0, targets.data(), 2, reasons),
              -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(getenv("TZ"), kUtc);
    EXPECT_EQ(decide_retention(
                  RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 1}, "",
                  0, targets.data(), 2, reasons),
              0);
}

TEST_F(Engine, ArgumentsAndEmptyInput) {
    uint32_t reasons[1] = {7};
    RETENTION_TARGET one = target("a", 1);
    RETENTION_POLICY policy = kOnesPolicy;
    EXPECT_EQ(decide_retention(policy, kEastern, 5, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(getenv("TZ"), kUtc);
    EXPECT_EQ(decide_retention(policy, "", 0, nullptr, 1, reasons), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    clear_error();
    EXPECT_EQ(decide_retention(policy, "", 0, &one, 1, nullptr), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(decide_retention(policy, nullptr, 0, &one, 1, reasons), 0);
    EXPECT_EQ(reasons[0], RETENTION_REASON_NEWEST_HOUR);
}

// ---- the time zone of the rules ----

// 01:00 to 07:00 UTC on 5 May 2021: one day in UTC, two in US Eastern (daylight) time.
std::vector<RETENTION_TARGET> across_eastern_midnight() {
    return {target("01Z", 1620176400), target("03Z", 1620183600), target("05Z", 1620190800),
            target("07Z", 1620198000)};
}

TEST_F(Engine, ThePairZoneDecidesTheDaysAndIsUndoneAfterwards) {
    const RETENTION_POLICY daily =
        RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5};
    struct Case {
        const char *caller;  // null: TZ unset
        const char *zone;
        Ids pruned;
    };
    const Case cases[] =
        {
            {kUtc, kEastern, {"03Z"}},        {nullptr, kEastern, {"03Z"}},
            {kEastern, kUtc, {"03Z", "05Z"}}, {kUtc, "", {"03Z", "05Z"}},
            {kEastern, "", {"03Z"}},  // no zone of its own: the process's zone
        };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.caller ? c.caller : "(unset)") + " / " + c.zone);
        if (c.caller)
            use_zone(c.caller);
        else {
            unsetenv("TZ");
            tzset();
        }
        Verdict v = decide(daily, across_eastern_midnight(), 0, c.zone);
        ASSERT_EQ(v.result, 0);
        EXPECT_EQ(v.pruned, c.pruned);
        if (c.caller)
            EXPECT_STREQ(getenv("TZ"), c.caller);
        else
            EXPECT_EQ(getenv("TZ"), nullptr);
        // localtime_r does not re-read TZ on its own: the zone must be in force again.
        if (c.caller != nullptr) {
            time_t noon_utc = 1620216000;
            struct tm tm {};
            localtime_r(&noon_utc, &tm);
            EXPECT_EQ(tm.tm_hour, std::strcmp(c.caller, kUtc) == 0 ? 12 : 8);
        }
    }
}

TEST_F(Engine, CallerZoneThatCannotBeKept) {
    // With a zone to set, TZ is left alone and the rules fail.
    fail_string_copies = true;
    clear_error();
    Verdict v = decide(RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5},
                       across_eastern_midnight(), 0, kEastern);
    fail_string_copies = false;
    EXPECT_EQ(v.result, -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_NO_MEMORY);
    EXPECT_STREQ(getenv("TZ"), kUtc);

    // Without one, TZ never changes, and the rules go on.
    fail_string_copies = true;
    v = decide(RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5},
               across_eastern_midnight(), 0, "");
    fail_string_copies = false;
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.pruned, (Ids{"03Z", "05Z"}));
    EXPECT_STREQ(getenv("TZ"), kUtc);

    // A process without TZ has nothing to keep: the zone is set and removed again.
    unsetenv("TZ");
    fail_string_copies = true;
    v = decide(RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5},
               across_eastern_midnight(), 0, kEastern);
    fail_string_copies = false;
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.pruned, Ids{"03Z"});
    EXPECT_EQ(getenv("TZ"), nullptr);
}

}  // namespace
