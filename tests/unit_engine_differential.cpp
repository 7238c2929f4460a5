// The engine against the straightforward reference (reference_retention.h) on many random
// inputs with fixed seeds: the same order after the sort, the same results and error codes,
// the same mark words and reasons, and the caller's TZ as it was. One case per zone setting.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "reference_retention.h"
#include "retention_private.h"
#include "support.h"

namespace ref = drav::reference;
using drav::test::clear_error;

static_assert(ref::kMarkPeriod == dravretention::RETAIN_MARK_PERIOD &&
              ref::kMarkLocked == dravretention::RETAIN_MARK_LOCKED &&
              ref::kMarkRecent == dravretention::RETAIN_MARK_RECENT &&
              ref::kMarkNewestHour == dravretention::RETAIN_MARK_NEWEST_HOUR);
static_assert(ref::kReasonHourly == dravretention::RETAIN_REASON_HOURLY &&
              ref::kReasonWeekly == dravretention::RETAIN_REASON_WEEKLY &&
              ref::kReasonYearly == dravretention::RETAIN_REASON_YEARLY &&
              ref::kReasonAll == dravretention::RETAIN_REASON_ALL &&
              ref::kReasonDropped == dravretention::RETAIN_REASON_DROPPED);

namespace {

constexpr uint64_t kLatest = 2147483647;

class Inputs {
public:
    explicit Inputs(uint64_t seed) : random_(seed) {}

    uint64_t below(uint64_t n) { return n == 0 ? 0 : random_() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }

    uint32_t retain_count() {
        static const uint32_t counts[] = {0, 0, 1, 2, 3, 5, 8, 24, 100, 4294967295u};
        return chance(85) ? counts[below(std::size(counts))] : static_cast<uint32_t>(random_());
    }

    RETENTION_POLICY policy() {
        static const int32_t types[] = {0x1, 0x1, 0x1, 0x5, 0x5, 0x4, 0x10, 0x2, 0x8, 0x3, 0x11};
        RETENTION_POLICY p{};
        p.policyType = chance(90) ? types[below(std::size(types))]
                                  : static_cast<int32_t>(random_());  // odd bits
        p.hourlyRetainNum = retain_count();
        p.dailyRetainNum = retain_count();
        p.weeklyRetainNum = retain_count();
        p.monthlyRetainNum = retain_count();
        p.yearlyRetainNum = retain_count();
        p.recentlyRetainNum = retain_count();
        return p;
    }

    int32_t extra_drop(uint32_t count) {
        switch (below(6)) {
            case 0:
                return 0;
            case 1:
                return -static_cast<int32_t>(below(5));
            case 2:
                return 1;
            case 3:
                return static_cast<int32_t>(below(count + 2));
            case 4:
                return INT32_MAX;
            default:
                return static_cast<int32_t>(below(8));
        }
    }

    // A start in a month in which daylight-saving time begins or ends in many zones.
    uint64_t near_a_change() {
        static const int months[] = {2, 3, 9, 10};  // March, April, October, November
        struct tm tm {};
        tm.tm_year = 70 + static_cast<int>(below(68));
        tm.tm_mon = months[below(4)];
        tm.tm_mday = 1 + static_cast<int>(below(28));
        return static_cast<uint64_t>(timegm(&tm));
    }

    // Targets with ids that name their listing index, in one of several shapes: dense runs
    // around daylight-saving changes, sparse runs over years, duplicates, the end of the
    // convertible range and beyond it, and times anywhere.
    std::vector<RETENTION_TARGET> targets(uint32_t count) {
        std::vector<RETENTION_TARGET> out(count);
        unsigned shape = static_cast<unsigned>(below(6));
        uint64_t step = shape == 1 ? 3600 * (1 + below(200)) : 60 * (1 + below(30));
        uint64_t time = shape == 3 ? kLatest - below(count * step + 1) : near_a_change();
        for (uint32_t i = 0; i < count; ++i) {
            RETENTION_TARGET &t = out[i];
            std::snprintf(t.id, sizeof t.id, "t%u", i);
            if (i > 0 && chance(10)) {
                t.time = out[below(i)].time;  // a duplicate of an earlier one
            } else if (shape == 4) {
                t.time = below(kLatest + 1);
            } else if (shape == 5 && chance(3)) {
                static const uint64_t far[] = {kLatest + 1, uint64_t{1} << 40, UINT64_MAX, 0};
                t.time = far[below(std::size(far))];
            } else {
                time += below(2 * step + 1);
                t.time = time;
            }
            static const int32_t locks[] = {0, 0, 0, 0, 0, 1, 2, -1};
            t.user_lock = locks[below(std::size(locks))];
            t.app_lock = locks[below(std::size(locks))];
            t.caller_data = random_();
        }
        // Listing order: as generated (mostly ascending), shuffled, or reversed.
        switch (below(3)) {
            case 0:
                break;
            case 1:
                std::shuffle(out.begin(), out.end(), random_);
                break;
            default:
                std::reverse(out.begin(), out.end());
        }
        return out;
    }

    uint32_t count(uint32_t largest) {
        if (chance(5)) return static_cast<uint32_t>(below(3));  // 0, 1 or 2
        if (chance(10)) return static_cast<uint32_t>(below(largest + 1));
        return static_cast<uint32_t>(below(largest / 8 + 1));
    }

private:
    std::mt19937_64 random_;
};

// Byte for byte: the caller's data moves with its record too.
bool same_records(const std::vector<RETENTION_TARGET> &a, const std::vector<RETENTION_TARGET> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(RETENTION_TARGET)) == 0);
}

const char *tz_now() {
    return std::getenv("TZ");
}

// Runs trials random inputs through both and compares; the caller's TZ (caller_tz, or unset)
// must be the same after every decision.
void compare(uint64_t seed, const std::vector<std::string> &zones, const char *caller_tz,
             int trials, uint32_t largest) {
    Inputs in(seed);
    int periodic = 0;
    uint64_t targets_decided = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const std::string &zone = zones[in.below(zones.size())];
        RETENTION_POLICY policy = in.policy();
        uint32_t count = in.count(largest);
        std::vector<RETENTION_TARGET> listed = in.targets(count);
        int32_t drop = in.extra_drop(count);
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial) +
                     " zone '" + zone + "' count " + std::to_string(count));

        std::vector<RETENTION_TARGET> expected = listed;
        std::vector<RETENTION_TARGET> actual = listed;
        ref::sort_targets(expected.data(), count);
        dravretention::sort_targets(actual.data(), count);
        ASSERT_TRUE(same_records(expected, actual)) << "the sorted order differs";

        // One word past the end of each array shows a write beyond the count.
        std::vector<uint32_t> ref_marks(count + 1, 0xdeadbeef), marks(count + 1, 0xdeadbeef);
        std::vector<uint32_t> ref_reasons(count + 1, 0xdeadbeef), reasons(count + 1, 0xdeadbeef);
        clear_error();
        int ref_result = ref::decide_retention(policy, zone.c_str(), drop, expected.data(), count,
                                               ref_marks.data(), ref_reasons.data());
        int ref_error = DLIBCErrGet();
        clear_error();
        // Half of the runs without reasons, as the retention run calls it.
        bool with_reasons = (trial & 1) == 0;
        int result =
            dravretention::decide_retention(policy, zone.c_str(), drop, actual.data(), count,
                                            marks.data(), with_reasons ? reasons.data() : nullptr);
        ASSERT_EQ(result, ref_result);
        ASSERT_EQ(DLIBCErrGet(), ref_error);
        if (caller_tz != nullptr)
            ASSERT_STREQ(tz_now(), caller_tz);
        else
            ASSERT_EQ(tz_now(), nullptr);
        EXPECT_EQ(marks[count], 0xdeadbeefu);
        EXPECT_EQ(reasons[count], 0xdeadbeefu);
        if (result != 0) continue;  // marks are unspecified after a failure
        if ((policy.policyType & RETENTION_TYPE_PERIODIC) != 0 && count > 1) {
            ++periodic;
            targets_decided += count;
        }
        ASSERT_EQ(marks, ref_marks);
        if (with_reasons) {
            ASSERT_EQ(reasons, ref_reasons);
        }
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
    std::vector<std::string> zones = kPosixZones;
    zones.push_back("");  // no zone of its own: the caller's
    compare(1, zones, "PST8PDT,M3.2.0,M11.1.0", 600, 2500);
}

TEST_F(Differential, PairZonesWithTzUnset) {
    unsetenv("TZ");
    tzset();
    compare(2, kPosixZones, nullptr, 600, 2500);
}

TEST_F(Differential, ZoneFiles) {
    std::vector<std::string> zones = zone_files();
    if (zones.empty()) GTEST_SKIP() << "no zone files";
    setenv("TZ", "UTC0", 1);
    tzset();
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
    if (mounted) {
        time_t summer = 1625140800;  // 2021-07-01 12:00 UTC
        struct tm tm {};
        localtime_r(&summer, &tm);
        EXPECT_EQ(tm.tm_hour, 14);
    }
    // The straightforward reference reads the zone file again on every conversion: fewer and
    // smaller inputs keep this case short.
    compare(4, {""}, nullptr, 200, 1200);
}

TEST_F(Differential, LargeListings) {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    Inputs in(5);
    // Above the radix sort's threshold, with many equal times and times beyond 2^40.
    for (uint32_t count : {257u, 4096u, 30000u}) {
        for (int shape = 0; shape < 3; ++shape) {
            std::vector<RETENTION_TARGET> listed(count);
            for (uint32_t i = 0; i < count; ++i) {
                std::snprintf(listed[i].id, sizeof listed[i].id, "t%u", i);
                listed[i].time = shape == 0   ? 1600000000 + in.below(count / 4)
                                 : shape == 1 ? in.below(kLatest)
                                              : in.below(uint64_t{1} << 62) * in.below(4);
            }
            std::vector<RETENTION_TARGET> expected = listed, actual = listed;
            ref::sort_targets(expected.data(), count);
            dravretention::sort_targets(actual.data(), count);
            ASSERT_TRUE(same_records(expected, actual)) << count << " " << shape;
        }
    }
    compare(6, {"EST5EDT,M3.2.0,M11.1.0", ""}, "CET-1CEST,M3.5.0,M10.5.0/3", 6, 40000);
}

// The documented week start, quirk included, on which the comparison above rests: the
// reference keeps it, and so does the engine.
TEST_F(Differential, WeekStartCarriesTheDaylightSavingFlag) {
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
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
