// The engine against the straightforward reference (reference_retention.h) on many random
// inputs with fixed seeds (random_inputs.h): the same order after the sort, the same results
// and error codes, the same reason words, and the caller's TZ as it was; and the public plan
// against the engine and against a retention run of the same stored policy and zone, each also
// with a within rule. One case per zone setting.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "random_inputs.h"
#include "reference_retention.h"
#include "retention_engine.h"
#include "retention_sort.h"
#include "support.h"
#include "zone_environment.h"

namespace ref = drav::reference;
using drav::test::clear_error;
using drav::test::Inputs;

static_assert(ref::kReasonHourly == RETENTION_REASON_HOURLY &&
              ref::kReasonDaily == RETENTION_REASON_DAILY &&
              ref::kReasonWeekly == RETENTION_REASON_WEEKLY &&
              ref::kReasonMonthly == RETENTION_REASON_MONTHLY &&
              ref::kReasonYearly == RETENTION_REASON_YEARLY &&
              ref::kReasonRecent == RETENTION_REASON_RECENT &&
              ref::kReasonLocked == RETENTION_REASON_LOCKED &&
              ref::kReasonNewestHour == RETENTION_REASON_NEWEST_HOUR &&
              ref::kReasonAll == RETENTION_REASON_ALL &&
              ref::kReasonWithin == RETENTION_REASON_WITHIN);

namespace {

// Byte for byte: the caller's data moves with its record too.
bool same_records(const std::vector<RETENTION_TARGET> &a, const std::vector<RETENTION_TARGET> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(RETENTION_TARGET)) == 0);
}

const char *tz_now() {
    return std::getenv("TZ");
}

// The reference's verdict as one reason word per target: its reasons where it retains, 0 where
// it does not (a dropped target keeps its former reasons in the reference).
std::vector<uint32_t> reference_words(const std::vector<uint32_t> &marks,
                                      const std::vector<uint32_t> &reasons) {
    std::vector<uint32_t> words(marks.size());
    for (size_t i = 0; i < marks.size(); ++i) words[i] = marks[i] != 0 ? reasons[i] : 0;
    return words;
}

// The listing of the run below, and the caller indexes (caller_data) it reports.
const std::vector<RETENTION_TARGET> *g_listing = nullptr;
int32_t g_extra_drop = 0;
std::vector<uint64_t> g_reported;

int list_copy(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extraDropNum) {
    size_t n = g_listing->size();
    *targets = static_cast<RETENTION_TARGET *>(std::malloc((n + 1) * sizeof(RETENTION_TARGET)));
    if (*targets == nullptr) return -1;
    if (n != 0) std::memcpy(*targets, g_listing->data(), n * sizeof(RETENTION_TARGET));
    *count = static_cast<uint32_t>(n);
    *extraDropNum = g_extra_drop;
    return 0;
}

void note_reported(const char *, const RETENTION_TARGET *target) {
    g_reported.push_back(target->caller_data);
}

// A within rule's seconds for a listing: now and then none, the common spans, the age of one
// of its targets before the newest (which puts that target on the boundary) or a second more,
// and more than the whole listing.
uint64_t keep_within(Inputs &in, const std::vector<RETENTION_TARGET> &listed) {
    uint64_t newest = 0;
    for (const RETENTION_TARGET &t : listed) newest = std::max(newest, t.time);
    const uint64_t age = listed.empty() ? 0 : newest - listed[in.below(listed.size())].time;
    switch (in.below(8)) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2: {
            static const uint64_t spans[] = {3599, 3600, 86400, 7 * 86400, 31536000};
            return spans[in.below(std::size(spans))];
        }
        case 3:
            return UINT64_MAX;
        case 4:
        case 5:
            return age;
        case 6:
            return age + 1;
        default:
            return in.below(uint64_t{1} << in.below(40));
    }
}

// The same trial with the within rule: the engine against the reference, the public plan
// against the engine, and the run of the pair as stored by the caller against the plan.
void compare_within(const RETENTION_POLICY &policy, const std::string &zone, int32_t drop,
                    uint64_t within, const std::vector<RETENTION_TARGET> &listed) {
    SCOPED_TRACE("within " + std::to_string(within));
    const auto count = static_cast<uint32_t>(listed.size());
    std::vector<RETENTION_TARGET> expected = listed, actual = listed;
    ref::sort_targets(expected.data(), count);
    dravretention::sort_targets(actual.data(), count);
    std::vector<uint32_t> ref_marks(count), ref_reasons(count), reasons(count);
    clear_error();
    const int ref_result = ref::decide_retention(policy, zone.c_str(), drop, expected.data(), count,
                                                 ref_marks.data(), ref_reasons.data(), within);
    const int ref_error = DLIBCErrGet();
    clear_error();
    const int result = dravretention::decide_retention(policy, zone.c_str(), drop, actual.data(),
                                                       count, reasons.data(), within);
    ASSERT_EQ(result, ref_result);
    ASSERT_EQ(DLIBCErrGet(), ref_error);
    if (result == 0) {
        ASSERT_EQ(reasons, reference_words(ref_marks, ref_reasons));
    }

    std::vector<uint32_t> plan(count + 1, 0xdeadbeef);
    clear_error();
    const int plan_result = DRAVRETENTIONPlanTargetsWithin(&policy, zone.c_str(), drop, within,
                                                           listed.data(), count, plan.data());
    EXPECT_EQ(plan[count], 0xdeadbeefu);
    if (policy.policyType == 0) {
        ASSERT_EQ(plan_result, 0);
        return;
    }
    ASSERT_EQ(plan_result, result);
    ASSERT_EQ(DLIBCErrGet(), ref_error);
    if (result == 0) {
        for (uint32_t j = 0; j < count; ++j)
            ASSERT_EQ(plan[actual[j].caller_data], reasons[j]) << "position " << j;
    }

    g_listing = &listed;
    g_extra_drop = drop;
    g_reported.clear();
    clear_error();
    ASSERT_EQ(
        DRAVRETENTIONRunPolicyWithin("diff", "pair", within, list_copy, note_reported, nullptr),
        plan_result);
    std::vector<uint64_t> unretained;
    for (uint32_t j = 0; j < count && result == 0; ++j)
        if (plan[actual[j].caller_data] == 0) unretained.push_back(actual[j].caller_data);
    ASSERT_EQ(g_reported, unretained);
}

// Runs trials random inputs through the engine and the reference, and through the public plan
// and a retention run of the same stored policy and zone, and compares them all; the caller's
// TZ (caller_tz, or unset) must be the same after every decision.
void compare(uint64_t seed, const std::vector<std::string> &zones, const char *caller_tz,
             int trials, uint32_t largest) {
    Inputs in(seed);
    Inputs within_in(seed + 1000);  // draws of its own: the other inputs stay as they were
    int periodic = 0;
    uint64_t targets_decided = 0;
    setlogmask(LOG_UPTO(LOG_INFO));  // the run's target lines would only slow the test
    for (int trial = 0; trial < trials; ++trial) {
        const std::string &zone = zones[in.below(zones.size())];
        RETENTION_POLICY policy = in.policy();
        if (trial % 29 == 28) policy.policyType = 0;  // retention off: the run stops early
        uint32_t count = in.count(largest);
        std::vector<RETENTION_TARGET> listed = in.targets(count);
        for (uint32_t i = 0; i < count; ++i) listed[i].caller_data = i;
        int32_t drop = in.extra_drop(count);
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial) +
                     " zone '" + zone + "' count " + std::to_string(count));
        auto check_tz = [caller_tz] {
            if (caller_tz != nullptr)
                EXPECT_STREQ(tz_now(), caller_tz);
            else
                EXPECT_EQ(tz_now(), nullptr);
        };

        std::vector<RETENTION_TARGET> expected = listed;
        std::vector<RETENTION_TARGET> actual = listed;
        ref::sort_targets(expected.data(), count);
        dravretention::sort_targets(actual.data(), count);
        ASSERT_TRUE(same_records(expected, actual)) << "the sorted order differs";

        // One word past the end of each array shows a write beyond the count.
        std::vector<uint32_t> ref_marks(count, 0xdeadbeef), ref_reasons(count, 0xdeadbeef);
        std::vector<uint32_t> reasons(count + 1, 0xdeadbeef);
        clear_error();
        int ref_result = ref::decide_retention(policy, zone.c_str(), drop, expected.data(), count,
                                               ref_marks.data(), ref_reasons.data());
        int ref_error = DLIBCErrGet();
        clear_error();
        int result = dravretention::decide_retention(policy, zone.c_str(), drop, actual.data(),
                                                     count, reasons.data());
        ASSERT_EQ(result, ref_result);
        ASSERT_EQ(DLIBCErrGet(), ref_error);
        check_tz();
        EXPECT_EQ(reasons[count], 0xdeadbeefu);
        reasons.pop_back();
        if (result == 0) {  // the words are unspecified after a failure
            if ((policy.policyType & RETENTION_TYPE_PERIODIC) != 0 && count > 1) {
                ++periodic;
                targets_decided += count;
            }
            ASSERT_EQ(reasons, reference_words(ref_marks, ref_reasons));
        }

        // The public plan: the caller's array as it was, the words by caller index.
        std::vector<RETENTION_TARGET> planned = listed;
        std::vector<uint32_t> plan(count + 1, 0xdeadbeef);
        clear_error();
        int plan_result = DRAVRETENTIONPlanTargets(&policy, zone.c_str(), drop, planned.data(),
                                                   count, plan.data());
        int plan_error = DLIBCErrGet();
        check_tz();
        ASSERT_TRUE(same_records(planned, listed)) << "the plan moved the caller's targets";
        EXPECT_EQ(plan[count], 0xdeadbeefu);
        if (policy.policyType == 0) {
            ASSERT_EQ(plan_result, 0);
            for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(plan[i], RETENTION_REASON_ALL);
        } else {
            ASSERT_EQ(plan_result, result);
            ASSERT_EQ(plan_error, ref_error);
            if (result == 0) {
                for (uint32_t j = 0; j < count; ++j)
                    ASSERT_EQ(plan[actual[j].caller_data], reasons[j]) << "position " << j;
            }
        }

        // A retention run of the same policy and zone, stored, reports exactly the targets
        // whose word is 0, oldest first.
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("diff", "pair", &policy), 0);
        ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("diff", "pair", zone.c_str()), 0);
        g_listing = &listed;
        g_extra_drop = drop;
        g_reported.clear();
        clear_error();
        int run_result = DRAVRETENTIONRunPolicy("diff", "pair", list_copy, note_reported, nullptr);
        check_tz();
        ASSERT_EQ(run_result, plan_result);
        if (run_result != 0) {
            ASSERT_EQ(DLIBCErrGet(), plan_error);
            ASSERT_TRUE(g_reported.empty());
        } else {
            std::vector<uint64_t> unretained;
            for (uint32_t j = 0; j < count; ++j)
                if (plan[actual[j].caller_data] == 0) unretained.push_back(actual[j].caller_data);
            ASSERT_EQ(g_reported, unretained);
        }
        compare_within(policy, zone, drop, keep_within(within_in, listed), listed);
        check_tz();
        if (testing::Test::HasFatalFailure()) return;
    }
    // The inputs must keep reaching the period rules, not only their refusals.
    EXPECT_GT(periodic, trials / 5);
    EXPECT_GT(targets_decided, uint64_t{20} * static_cast<uint64_t>(trials));
}

const std::vector<std::string> kPosixZones = {
    "EST5EDT,M3.2.0,M11.1.0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "AEST-10AEDT,M10.1.0,M4.1.0/3",
    "<+0330>-3:30",
    "UTC0",
    // Daylight-saving time that begins at Sunday midnight: the week start falls in the gap.
    "<-03>3<-02>,M10.3.0/0,M2.3.0/0",
    // Half an hour of daylight saving, at 02:00 and back at 02:00.
    "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
};

// Zone files with historical changes: offsets that change without a change of flag, a day
// skipped, double summer time, half-hour daylight saving, changes at midnight.
std::vector<std::string> zone_files() {
    std::vector<std::string> zones;
    for (const char *name :
         {"America/New_York", "Europe/London", "Pacific/Apia", "Australia/Lord_Howe",
          "America/Sao_Paulo", "Asia/Kolkata", "Europe/Moscow", "America/Havana"}) {
        if (drav::test::exists(std::string("/usr/share/zoneinfo/") + name)) zones.push_back(name);
    }
    return zones;
}

class Differential : public testing::Test {
protected:
    void SetUp() override { clear_error(); }
};

TEST_F(Differential, PairZonesWithTheCallersTzSet) {
    setenv("TZ", "PST8PDT,M3.2.0,M11.1.0", 1);
    tzset();
    dravretention::reread_zone_environment();  // the plan's caller's zone
    std::vector<std::string> zones = kPosixZones;
    zones.push_back("");  // no zone of its own: the caller's
    compare(1, zones, "PST8PDT,M3.2.0,M11.1.0", 600, 2500);
}

TEST_F(Differential, PairZonesWithTzUnset) {
    unsetenv("TZ");
    tzset();
    dravretention::reread_zone_environment();  // the plan's caller's zone
    compare(2, kPosixZones, nullptr, 600, 2500);
}

TEST_F(Differential, ZoneFiles) {
    std::vector<std::string> zones = zone_files();
    if (zones.empty()) GTEST_SKIP() << "no zone files";
    setenv("TZ", "UTC0", 1);
    tzset();
    dravretention::reread_zone_environment();  // the plan's caller's zone
    compare(3, zones, "UTC0", 600, 2500);
}

// With TZ unset and no zone of the pair, local time is that of /etc/localtime; in this test's
// own mount namespace a zone with daylight-saving time is laid over it.
TEST_F(Differential, NoZoneAndTzUnset) {
    const char *zone = "/usr/share/zoneinfo/Europe/Berlin";
    bool mounted =
        drav::test::exists(zone) && mount(zone, "/etc/localtime", nullptr, MS_BIND, nullptr) == 0;
    unsetenv("TZ");
    tzset();
    dravretention::reread_zone_environment();  // the plan's caller's zone
    if (mounted) {
        time_t summer = 1625140800;  // 2021-07-01 12:00 UTC
        struct tm tm {};
        localtime_r(&summer, &tm);
        EXPECT_EQ(tm.tm_hour, 14);
    }
    // The straightforward reference reads the zone file again on every conversion: fewer and
    // smaller inputs keep this case short.
    compare(4, {""}, nullptr, 200, 1200);
    if (mounted) umount("/etc/localtime");  // the cases after this one keep the machine's zone
}

TEST_F(Differential, LargeListings) {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    dravretention::reread_zone_environment();  // the plan's caller's zone
    Inputs in(5);
    // Above the radix sort's threshold, with many equal times and times beyond 2^40.
    for (uint32_t count : {257u, 4096u, 30000u}) {
        for (int shape = 0; shape < 3; ++shape) {
            std::vector<RETENTION_TARGET> listed(count);
            for (uint32_t i = 0; i < count; ++i) {
                std::snprintf(listed[i].id, sizeof listed[i].id, "t%u", i);
                listed[i].time = shape == 0   ? 1600000000 + in.below(count / 4)
                                 : shape == 1 ? in.below(Inputs::kLatest)
                                              : in.below(uint64_t{1} << 62) * in.below(4);
            }
            std::vector<RETENTION_TARGET> expected = listed, actual = listed;
            ref::sort_targets(expected.data(), count);
            dravretention::sort_targets(actual.data(), count);
            ASSERT_TRUE(same_records(expected, actual)) << count << " " << shape;
            // The plan's order of indexes, the records left where they are.
            std::vector<uint32_t> order(count);
            dravretention::time_order(listed.data(), count, order.data());
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_STREQ(listed[order[i]].id, expected[i].id) << count << " " << shape;
        }
    }
    compare(6, {"EST5EDT,M3.2.0,M11.1.0", ""}, "CET-1CEST,M3.5.0,M10.5.0/3", 6, 40000);
}

// The documented week start, quirk included, on which the comparison above rests: the
// reference keeps it, and so does the engine.
TEST_F(Differential, WeekStartCarriesTheDaylightSavingFlag) {
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    dravretention::reread_zone_environment();  // the plan's caller's zone
    struct tm before {
    }, after{}, start{};
    ASSERT_EQ(ref::local_time(1615701600, &before), 0);  // Sunday 14 March 2021 01:00 EST
    ASSERT_EQ(ref::local_time(1615824000, &after), 0);   // Monday 15 March 2021 12:00 EDT
    ref::week_start(&start, &before);
    EXPECT_EQ(start.tm_mday, 14);
    EXPECT_EQ(start.tm_hour, 0);
    ref::week_start(&start, &after);
    EXPECT_EQ(start.tm_mday, 13);
    EXPECT_EQ(start.tm_hour, 23);
    EXPECT_NE(ref::week_key(&before, &after), 0);

    // The engine starts a week at the Monday too; a later time of that Monday does not.
    RETENTION_TARGET targets[3] = {};
    targets[0].time = 1615701600;
    targets[1].time = 1615824000;
    targets[2].time = 1615824000 + 3600;
    uint8_t starts[3] = {};
    ASSERT_EQ(dravretention::period_starts(targets, 3, dravretention::PERIOD_START_WEEK, starts),
              0);
    EXPECT_EQ(starts[0], dravretention::PERIOD_START_WEEK);
    EXPECT_EQ(starts[1], dravretention::PERIOD_START_WEEK);
    EXPECT_EQ(starts[2], 0);
}

}  // namespace
