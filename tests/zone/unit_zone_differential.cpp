// The library's own zone reading against glibc: for every zone file under /usr/share/zoneinfo,
// local time at each transition of 1970 to 2037 and the seconds around it, at the changes of
// the footer rule after the last transition, and at random instants (10,000 or more per zone),
// and the week start (mktime of Sunday 00:00 under the time's flag) at a share of them; and the
// same for 100,000 random rule strings. A zone or rule that the check refuses is counted, not
// compared: the library never evaluates it. Sharded, so that ctest runs the shards side by side.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "posix_tz_oracle.h"
#include "reference_retention.h"
#include "retention_helpers.h"
#include "runs/plan_targets.h"
#include "support.h"
#include "timezone_check.h"
#include "tzif_writer.h"
#include "zone_cache.h"
#include "zone_environment.h"
#include "zone_time.h"

using namespace dravretention;

namespace {

constexpr int kShards = 8;
constexpr const char *kZoneInfo = "/usr/share/zoneinfo";
constexpr int64_t kLast = INT32_MAX;      // the latest time a plan converts
constexpr int64_t kEnd2037 = 2145916800;  // 2038-01-01 00:00:00 UTC

void zone_files(const std::string &dir, const std::string &prefix, std::vector<std::string> *out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            zone_files(path, prefix + name + "/", out);
        } else if (S_ISREG(st.st_mode)) {
            char magic[4] = {};
            FILE *f = std::fopen(path.c_str(), "rb");
            if (f == nullptr) continue;
            const bool zone = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "TZif", 4) == 0;
            std::fclose(f);
            if (zone) out->push_back(prefix + name);
        }
    }
    closedir(d);
}

std::string describe(const LocalTime &l) {
    char text[160];
    std::snprintf(text, sizeof text, "%lld-%02d-%02d %02d:%02d:%02d wday %d yday %d dst %d off %d",
                  static_cast<long long>(l.year + 1900), l.mon + 1, l.mday, l.hour, l.min, l.sec,
                  l.wday, l.yday, l.isdst, l.gmtoff);
    return text;
}

LocalTime glibc_local(int64_t t) {
    const time_t instant = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&instant, &tm);
    return {tm.tm_year, tm.tm_mon,  tm.tm_mday, tm.tm_hour,  tm.tm_min,
            tm.tm_sec,  tm.tm_wday, tm.tm_yday, tm.tm_isdst, static_cast<int32_t>(tm.tm_gmtoff),
            0};
}

bool same(const LocalTime &a, const LocalTime &b) {
    return a.year == b.year && a.mon == b.mon && a.mday == b.mday && a.hour == b.hour &&
           a.min == b.min && a.sec == b.sec && a.wday == b.wday && a.yday == b.yday &&
           a.isdst == b.isdst && a.gmtoff == b.gmtoff;
}

// The week start as the engine's definition reads it: mktime of the local time, then of its
// Sunday at 00:00:00 with the flag kept.
void glibc_week_start(int64_t t, int64_t out[3]) {
    const time_t instant = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&instant, &tm);
    mktime(&tm);
    tm.tm_mday -= tm.tm_wday;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    mktime(&tm);
    out[0] = tm.tm_year;
    out[1] = tm.tm_mon;
    out[2] = tm.tm_mday;
}

struct Tally {
    long zones = 0, refused = 0, instants = 0, weeks = 0, mismatches = 0;
};

// Compares zone with glibc under TZ (already set) at instants; at most a few mismatches are
// shown.
void compare(const std::string &label, const Zone &zone, const std::vector<int64_t> &instants,
             size_t week_every, Tally *tally) {
    ZoneSpan span;
    ZoneSpan week_span;
    int shown = 0;
    for (size_t i = 0; i < instants.size(); ++i) {
        const int64_t t = instants[i];
        const LocalTime mine = zone.local(t, span);
        const LocalTime theirs = glibc_local(t);
        ++tally->instants;
        if (!same(mine, theirs)) {
            ++tally->mismatches;
            if (shown++ < 3)
                ADD_FAILURE() << label << " at " << t << ": " << describe(mine) << ", glibc "
                              << describe(theirs);
            continue;
        }
        if (i % week_every != 0) continue;
        int64_t a[3];
        int64_t b[3];
        zone.week_start(mine, a, week_span);
        glibc_week_start(t, b);
        ++tally->weeks;
        if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) {
            ++tally->mismatches;
            if (shown++ < 3)
                ADD_FAILURE() << label << " week start at " << t << " (" << describe(mine)
                              << "): " << a[0] + 1900 << "-" << a[1] + 1 << "-" << a[2]
                              << ", glibc " << b[0] + 1900 << "-" << b[1] + 1 << "-" << b[2];
        }
    }
}

void add_around(int64_t t, std::vector<int64_t> *out) {
    for (int64_t d : {-3601, -3600, -1, 0, 1, 3599, 3600})
        if (t + d >= 0 && t + d <= kLast) out->push_back(t + d);
}

// The instants of one zone: its transitions and footer changes with their neighbours, the
// week around each change at six-hour steps, then random instants up to at least 10,000.
std::vector<int64_t> instants_of(const Zone &zone, std::mt19937_64 &random) {
    std::vector<int64_t> out;
    std::vector<int64_t> changes;
    for (int64_t t : zone.transitions())
        if (t >= -7200 && t <= kLast + 7200) changes.push_back(t);
    if (const ZoneRule *rule = zone.rule(); rule != nullptr && rule->dst) {
        const int64_t after = zone.transitions().empty() ? 0 : zone.transitions().back();
        for (int64_t year = 1970; year <= 2038; ++year) {
            int64_t start = 0;
            int64_t end = 0;
            rule_changes(*rule, year, &start, &end);
            for (int64_t t : {start, end})
                if (t >= after) changes.push_back(t);
        }
    }
    for (int64_t t : changes) {
        add_around(t, &out);
        for (int64_t d = -7 * 86400; d <= 7 * 86400; d += 21600)
            if (t + d >= 0 && t + d <= kLast) out.push_back(t + d);
    }
    for (int64_t t : {int64_t{0}, int64_t{1}, kEnd2037 - 1, kEnd2037, kLast - 1, kLast})
        out.push_back(t);
    while (out.size() < 10000) out.push_back(static_cast<int64_t>(random() % (kLast + 1)));
    return out;
}

class ZoneDifferential : public testing::TestWithParam<int> {};

TEST_P(ZoneDifferential, EveryZoneFile) {
    std::vector<std::string> zones;
    zone_files(kZoneInfo, "", &zones);
    if (zones.empty()) GTEST_SKIP() << "no zone files";
    std::sort(zones.begin(), zones.end());
    drav::test::tz_use_system_zoneinfo();
    Tally tally;
    std::mt19937_64 random(static_cast<uint64_t>(GetParam()));
    for (size_t z = static_cast<size_t>(GetParam()); z < zones.size(); z += kShards) {
        const std::string &name = zones[z];
        Zone zone;
        if (load_zone(name.c_str(), &zone) != 0) {
            ++tally.refused;
            std::printf("refused: %s: %s\n", name.c_str(), timezone_problem(name.c_str()));
            continue;
        }
        ++tally.zones;
        setenv("TZ", name.c_str(), 1);
        tzset();
        compare(name, zone, instants_of(zone, random), 7, &tally);
    }
    unsetenv("TZ");
    tzset();
    std::printf(
        "zone files: %ld compared, %ld refused; %ld instants, %ld week starts, "
        "%ld mismatches\n",
        tally.zones, tally.refused, tally.instants, tally.weeks, tally.mismatches);
    EXPECT_EQ(tally.mismatches, 0);
}

// A random rule string of the grammar the check reads.
std::string random_rule(std::mt19937_64 &random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
    auto clock = [&](int max_hours, bool sign) {
        std::string s;
        if (sign && pick(3) == 0) s += pick(2) ? "-" : "+";
        s += std::to_string(pick(max_hours + 1));
        if (pick(2)) {
            s += ":" + std::to_string(pick(60));
            if (pick(3) == 0) s += ":" + std::to_string(pick(60));
        }
        return s;
    };
    auto change = [&]() {
        std::string s;
        switch (pick(3)) {
            case 0:
                s = "J" + std::to_string(1 + pick(365));
                break;
            case 1:
                s = std::to_string(pick(366));
                break;
            default:
                s = "M" + std::to_string(1 + pick(12)) + "." + std::to_string(1 + pick(5)) + "." +
                    std::to_string(pick(7));
        }
        if (pick(3) != 0) s += "/" + clock(pick(4) == 0 ? 167 : 26, true);
        return s;
    };
    std::string rule = pick(4) == 0 ? "<+0" + std::to_string(pick(10)) + ">" : "STD";
    rule += clock(pick(8) == 0 ? 24 : 14, true);
    if (pick(8) == 0) return rule;
    rule += pick(4) == 0 ? "<-DS>" : "DST";
    if (pick(2)) rule += clock(pick(8) == 0 ? 24 : 14, true);
    return rule + "," + change() + "," + change();
}

TEST_P(ZoneDifferential, RandomRuleStrings) {
    drav::test::tz_use_empty_zoneinfo();  // glibc reads every text as a rule
    std::mt19937_64 random(1000 + static_cast<uint64_t>(GetParam()));
    Tally tally;
    long refused = 0;
    while (tally.zones < 100000 / kShards) {
        const std::string text = random_rule(random);
        PosixTz tz;
        ASSERT_TRUE(parse_posix_tz(text.c_str(), &tz, nullptr)) << text;
        const ZoneRule rule = zone_rule(tz);
        if (rule_year_problem(rule) != nullptr) {
            ++refused;
            continue;
        }
        ++tally.zones;
        Zone zone;
        zone.set_rule(rule);
        setenv("TZ", text.c_str(), 1);
        tzset();
        std::vector<int64_t> instants;
        for (int k = 0; k < 3; ++k) {
            const int64_t year = 1970 + static_cast<int64_t>(random() % 68);
            int64_t start = 0;
            int64_t end = 0;
            rule_changes(rule, year, &start, &end);
            add_around(start, &instants);
            add_around(end, &instants);
        }
        for (int k = 0; k < 8; ++k)
            instants.push_back(static_cast<int64_t>(random() % (kLast + 1)));
        compare(text, zone, instants, 3, &tally);
    }
    unsetenv("TZ");
    drav::test::tz_use_system_zoneinfo();
    tzset();
    std::printf(
        "rule strings: %ld compared, %ld refused by the check; %ld instants, %ld week "
        "starts, %ld mismatches\n",
        tally.zones, refused, tally.instants, tally.weeks, tally.mismatches);
    EXPECT_EQ(tally.mismatches, 0);
}

// Zone files of the slim kind, whose transitions stop early and leave the rest to the footer
// rule (with leap seconds too, and a southern rule): the footer rules from the last transition
// on, as glibc reads it.
TEST(ZoneDifferentialSlim, FooterRulesAfterTheLastTransition) {
    using drav::test::TzifZone;
    TzifZone north;
    north.times = {-31536000, 954658800, 972799200};  // 1969; 2 April and 29 October 2000
    north.type_of = {0, 1, 0};
    north.types = {{-18000, false, 0}, {-14400, true, 4}};
    north.designations = std::string("EST\0EDT\0", 8);
    north.footer = "EST5EDT,M3.2.0,M11.1.0";
    TzifZone south = north;
    south.types = {{36000, false, 0}, {39600, true, 5}};
    south.designations = std::string("AEST\0AEDT\0", 10);
    south.footer = "AEST-10AEDT,M10.1.0,M4.1.0/3";
    TzifZone leaps = north;
    leaps.leaps = {{78796800, 1}, {94694401, 2}, {126230402, 3}, {915148821, 4}};
    TzifZone none = north;  // no transitions at all: glibc ignores the footer then
    none.times = {};
    none.type_of = {};
    // Files made to the edges of what the check takes: daylight-saving time that lasts a week
    // less an hour, offsets at RFC 8536's bounds, a version 4 table of leap seconds with its
    // expiry, a leap correction of a day less a second, data that ends in 2040 with no rule
    // after it.
    TzifZone week_long;
    week_long.times = {331257600, 331257600 + 601200};
    week_long.type_of = {1, 0};
    week_long.types = {{0, false, 0}, {7200, true, 4}};
    week_long.designations = std::string("+00\0+02\0", 8);
    week_long.footer = "<+00>0";
    TzifZone edges = north;
    edges.types = {{-89999, false, 0}, {93599, true, 4}};
    edges.footer = "";
    edges.times.push_back(2208988800);  // 2040
    edges.type_of.push_back(0);
    TzifZone expiring = leaps;
    expiring.version = '4';
    expiring.leaps.push_back({1782604802, 4});
    TzifZone big_leap = north;
    big_leap.leaps = {{78796800, 86399}};
    mkdir("/usr/drav/etc/zones", 0755);
    std::mt19937_64 random(5);
    Tally tally;
    for (const auto &[name, zone_data] : {std::pair<const char *, TzifZone>{"North", north},
                                          {"South", south},
                                          {"Leaps", leaps},
                                          {"None", none},
                                          {"WeekLong", week_long},
                                          {"Edges", edges},
                                          {"Expiring", expiring},
                                          {"BigLeap", big_leap}}) {
        const std::string path = std::string("/usr/drav/etc/zones/") + name;
        drav::test::write_file(path, drav::test::tzif_file(zone_data));
        Zone zone;
        const std::string file = drav::test::read_file(path);
        ASSERT_EQ(zone.read_file(reinterpret_cast<const unsigned char *>(file.data()), file.size()),
                  nullptr)
            << name;
        setenv("TZ", path.c_str(), 1);
        tzset();
        compare(name, zone, instants_of(zone, random), 3, &tally);
    }
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(tally.mismatches, 0);
}

// The plan in the caller's zone reads TZ as the C library does, in every form TZ takes: each
// zone it reads itself gives glibc's local times and week starts, and the plan's words are
// those of the rules run on glibc's local time; a TZ that glibc reads by guesswork (or that
// this library refuses) is left to glibc, with the same words.
TEST(ZoneDifferentialCallers, EveryFormOfTz) {
    using drav::test::TzifZone;
    mkdir("/usr/drav/etc/zones", 0755);
    mkdir("/usr/drav/etc/zones/Own", 0755);
    drav::test::write_file("/usr/drav/etc/zones/Own/Zone",
                           drav::test::tzif_file(drav::test::tzif_example()));
    drav::test::write_file("/usr/drav/etc/zones/Own/Spoilt", "not zone data\n");
    drav::test::write_file("/usr/drav/etc/zones/UTC0",
                           drav::test::tzif_file(drav::test::tzif_example()));
    struct Case {
        const char *tz;  // null: unset
        const char *tzdir;
        bool own;  // read by this library, not left to glibc
    };
    const std::string too_long = "EST5EDT" + std::string(2000, 'x');
    const Case cases[] = {
        {nullptr, nullptr, true},  // /etc/localtime
        {"", nullptr, true},       // Universal
        {":", nullptr, true},      // UTC
        {"Europe/Paris", nullptr, true},
        {":Europe/Paris", nullptr, true},
        {"/usr/share/zoneinfo/Asia/Kolkata", nullptr, true},
        {":/etc/localtime", nullptr, true},
        {"EST5EDT", nullptr, true},  // a file of that name, not the rule
        {"EST5EDT,M3.2.0,M11.1.0", nullptr, true},
        {"<+0330>-3:30", nullptr, true},
        {"right/Europe/Paris", nullptr, false},  // its data ends before 2038: glibc's reading
        {"Own/Zone", "/usr/drav/etc/zones", true},
        {"UTC0", "/usr/drav/etc/zones", true},  // the file, not the rule
        {"Own/Zone", "/tmp/empty-zoneinfo/../../usr/drav/etc/zones", true},
        {"CET-1CEST", nullptr, false},  // glibc takes the rules of posixrules
        {"Mars/Olympus", nullptr, false},
        {"EST5EDT,J365/23:30,J60", nullptr, false},
        {"Own/Spoilt", "/usr/drav/etc/zones", false},
        {too_long.c_str(), nullptr, false},
    };
    mkdir("/tmp/empty-zoneinfo", 0755);
    const RETENTION_POLICY policy = drav::test::kFullPolicy;
    std::vector<RETENTION_TARGET> targets;
    std::mt19937_64 random(11);
    for (uint64_t t = 1230768000; t < 2147483647; t += 1800 + random() % 400000)
        targets.push_back(drav::test::target("t", t, random() % 50 == 0 ? 1 : 0));
    std::shuffle(targets.begin(), targets.end(), random);
    const auto count = static_cast<uint32_t>(targets.size());
    Tally tally;
    for (const Case &c : cases) {
        const std::string label = c.tz == nullptr ? "(unset)" : std::string(c.tz).substr(0, 40);
        SCOPED_TRACE(label);
        if (c.tz != nullptr)
            setenv("TZ", c.tz, 1);
        else
            unsetenv("TZ");
        if (c.tzdir != nullptr)
            setenv("TZDIR", c.tzdir, 1);
        else
            unsetenv("TZDIR");
        tzset();
        reread_zone_environment();
        ZoneRef zone;
        ASSERT_EQ(load_callers_zone(&zone), 0);
        EXPECT_EQ(zone != nullptr, c.own);
        if (zone != nullptr) compare(label, *zone, instants_of(*zone, random), 5, &tally);
        std::vector<uint32_t> reasons(count);
        ASSERT_TRUE(
            plan_targets(&policy, nullptr, 0, targets.data(), count, reasons.data()).is_ok());
        std::vector<uint32_t> order(count);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return targets[a].time < targets[b].time; });
        std::vector<RETENTION_TARGET> sorted(count);
        for (uint32_t i = 0; i < count; ++i) sorted[i] = targets[order[i]];
        std::vector<uint32_t> marks(count), expected(count);
        ASSERT_EQ(drav::reference::decide_retention(policy, "", 0, sorted.data(), count,
                                                    marks.data(), expected.data()),
                  0);
        uint32_t differing = 0;
        for (uint32_t i = 0; i < count; ++i) differing += reasons[order[i]] != expected[i];
        EXPECT_EQ(differing, 0u);
    }
    unsetenv("TZ");
    drav::test::tz_use_system_zoneinfo();
    tzset();
    EXPECT_EQ(tally.mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, ZoneDifferential, testing::Range(0, kShards));

}  // namespace
