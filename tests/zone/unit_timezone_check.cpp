// The zone check: rule strings accepted and refused (each accepted one read as glibc reads it),
// zone names looked up in a zone data directory built for the test (symlinks, FIFOs, files that
// are no zone data), and the system's own zone data.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dravretention.h"
#include "posix_tz_oracle.h"
#include "retention_helpers.h"
#include "support.h"
#include "timezone_check.h"
#include "tzif_writer.h"
#include "zone_cache.h"

using namespace dravretention;
using namespace drav::test;

namespace {

// Every accepted rule string, read with glibc, gives the local time that its parse says: at
// each change of 1970 to 2037 and one second before it, and at random instants.
void expect_glibc_agrees(const char *zone) {
    SCOPED_TRACE(zone);
    PosixTz tz;
    ASSERT_TRUE(parse_posix_tz(zone, &tz, nullptr));
    tz_use_empty_zoneinfo();
    setenv("TZ", zone, 1);
    tzset();
    std::vector<int64_t> instants;
    for (int year = 1970; year <= 2037; ++year) {
        for (int64_t change : {tz_change_instant(tz.start, year, tz.std_offset),
                               tz_change_instant(tz.end, year, tz.dst_offset)})
            for (int64_t t : {change - 1, change, change + 1})
                if (t >= 0 && t <= INT32_MAX) instants.push_back(t);
    }
    std::mt19937_64 random(42);
    for (int i = 0; i < 2000; ++i) instants.push_back(static_cast<int64_t>(random() % INT32_MAX));
    for (int64_t t : instants) {
        const LocalReading want = tz_expected(tz, t);
        const LocalReading have = tz_glibc(t);
        ASSERT_TRUE(tz_same(want, have))
            << "at " << t << ": parse says " << want.gmtoff << " dst " << want.isdst << " "
            << want.zone << ", glibc " << have.gmtoff << " dst " << have.isdst << " " << have.zone;
    }
    unsetenv("TZ");
    drav::test::tz_use_system_zoneinfo();
    tzset();
}

TEST(TimezoneCheck, RuleStringsGlibcReadsAlike) {
    drav::test::tz_use_system_zoneinfo();
    const char *accepted[] = {
        "UTC0",
        "EST5",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "EST5EDT,M3.2.0,M11.1.0",
        "NZST-12NZDT,M9.5.0,M4.1.0/3",  // daylight saving across the new year
        "<-03>3<-02>,M10.3.0/0,M2.3.0/0",
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
        "<+0530>-5:30",
        "IST-5:30",
        "AAA+3:15:20BBB+2:10:05,J60/1:30,300/23:59:59",
        "WGT3WGST,M3.5.0/-2,M10.5.0/-1",  // negative change times
        "EGT1EGST,M3.5.0/-0,M10.5.0/+1",
        "ABC0DEF,0/0,300/167",  // change times up to 167 hours
        "SHORT0LONG-1:30,M1.1.0,M11.1.6/167:59:59",
        "AAA0BBB0,M3.5.0,M10.5.0",  // daylight saving with no change of offset
        "Abc-1Def,M2.5.6/12,M1.2.0/0",
        "<A-B+C>-0<ZZZ>-1,J59,J160",
        "AAA0BBB-1,M3.5.0,J365/25",  // ends at 00:00:00 UTC on 1 January, as the year does
    };
    for (const char *zone : accepted) {
        EXPECT_EQ(check_timezone(zone), 0) << zone;
        expect_glibc_agrees(zone);
    }
}

TEST(TimezoneCheck, RefusedRuleStringsSayWhy) {
    struct Case {
        const char *zone;
        const char *why;  // a piece of the reason
    };
    const Case refused[] = {
        {"CET-1CEST", "start and end rules"},  // the change dates would be the C library's
        {"CET-1CEST,", "start and end rules"},
        {"CET-1CEST,M3.5.0", "start and end rules"},
        {"CET-1CEST,M3.5.0,M13.5.0/3", "start and end rules"},
        {"CET-1CEST,M3.6.0,M10.5.0", "start and end rules"},
        {"CET-1CEST,M3.5.7,M10.5.0", "start and end rules"},
        {"CET-1CEST,J0,J365", "start and end rules"},
        {"CET-1CEST,366,J365", "start and end rules"},
        {"CET-1CEST,M3.5.0/168,M10.5.0", "start and end rules"},
        {"CET-1CEST,M3.5.0/2:60,M10.5.0", "start and end rules"},
        {"CET-1CEST,M3.5.0,M10.5.0/3 ", "unexpected text"},
        {"CET-1CEST,M3.5.0,M10.5.0/3,", "unexpected text"},
        {"UTC", "no zone of that name"},  // no offset: a name, and none such in this directory
        {"UT0", "standard time's name"},
        {"<UT>0", "standard time's name"},
        {"<UTC0", "standard time's name"},
        {"UTC25", "offset"},
        {"UTC1:60", "offset"},
        {"UTC001", "offset"},
        {"UTC+", "offset"},
        {"UTC0 ", "daylight-saving time's name"},
        {"UTC0,M3.5.0,M10.5.0", "daylight-saving time's name"},
        {"CET-1CEST25,M3.5.0,M10.5.0", "daylight-saving offset"},
        {":CET-1CEST,M3.5.0,M10.5.0/3", "no zone of that name"},  // ':' means a name
    };
    // A directory without zones, so that only the rule reading decides.
    mkdir("/tmp/no-zones", 0755);
    for (const Case &c : refused) {
        SCOPED_TRACE(c.zone);
        PosixTz tz;
        EXPECT_FALSE(parse_posix_tz(c.zone, &tz, nullptr));
        const char *why = timezone_problem(c.zone, "/tmp/no-zones");
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::strstr(why, c.why), nullptr) << why;
    }
}

// A zone data directory of the test's own: a zone, a link to it, and what a run must not open.
class ZoneNames : public testing::Test {
protected:
    static constexpr const char *kDir = "/tmp/zi";
    void SetUp() override {
        for (const char *made : {kDir, "/tmp/outside", "/tmp/link-in", "/tmp/tzfifo"})
            std::filesystem::remove_all(made);
        ASSERT_EQ(mkdir(kDir, 0755), 0);
        ASSERT_EQ(mkdir("/tmp/zi/Europe", 0755), 0);
        write_file("/tmp/zi/Europe/Paris", tzif_file(tzif_example()));
        ASSERT_EQ(symlink("../Europe/Paris", "/tmp/zi/Europe/Link"), 0);
        write_file("/tmp/zi/Europe/Text", "not zone data\n");
        write_file("/tmp/zi/Europe/Short", "TZ");
        ASSERT_EQ(mkfifo("/tmp/zi/Europe/Fifo", 0644), 0);
        write_file("/tmp/outside", tzif_file(tzif_example()));
        ASSERT_EQ(symlink("/tmp/outside", "/tmp/zi/Europe/Out"), 0);
        ASSERT_EQ(symlink("..", "/tmp/zi/Up"), 0);
        ASSERT_EQ(symlink("/tmp/zi/Europe/Paris", "/tmp/link-in"), 0);
        ASSERT_EQ(mkfifo("/tmp/tzfifo", 0644), 0);
        std::filesystem::remove("/usr/drav/etc/localtime");
        std::filesystem::remove("/usr/drav/etc/elsewhere");
        ASSERT_EQ(symlink("/tmp/zi/Europe/Paris", "/usr/drav/etc/localtime"), 0);
        ASSERT_EQ(symlink("/tmp/outside", "/usr/drav/etc/elsewhere"), 0);
    }
};

TEST_F(ZoneNames, OnlyRegularZoneDataInsideTheDirectory) {
    struct Case {
        const char *zone;
        const char *why;  // null: usable
    };
    const Case cases[] = {
        {"Europe/Paris", nullptr},
        {":Europe/Paris", nullptr},
        {"Europe/Link", nullptr},  // a link that stays inside
        {"/tmp/zi/Europe/Paris", nullptr},
        {":/tmp/zi/Europe/Paris", nullptr},
        {"Europe/Pariss", "no zone of that name"},
        {"Mars/Olympus", "no zone of that name"},
        {"Europe", "regular file"},
        {"Europe/Fifo", "regular file"},  // and the check does not wait for a writer
        {"Europe/Text", "TZif"},
        {"Europe/Short", "TZif"},
        {"Europe/Out", "outside"},
        {"Up/outside", "outside"},
        {"/tmp/outside", "outside"},
        {"/tmp/link-in", "outside"},  // a link outside could be swapped after the check
        {":/tmp/link-in", "outside"},
        {"../../../../tmp/tzfifo", "\"..\""},
        {"Europe/../Europe/Paris", "\"..\""},
        {":", "':' must be followed"},
        {"Europe/Paris/", "no zone of that name"},
        // A link that only root can change leads in, as /etc/localtime does.
        {"/usr/drav/etc/localtime", nullptr},
        {":/usr/drav/etc/localtime", nullptr},
        {"/usr/drav/etc/elsewhere", "outside"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        const char *why = timezone_problem(c.zone, kDir);
        if (c.why == nullptr) {
            EXPECT_EQ(why, nullptr) << why;
        } else {
            ASSERT_NE(why, nullptr);
            EXPECT_NE(std::strstr(why, c.why), nullptr) << why;
        }
    }
    // Without a directory of its own the check reads TZDIR, as the C library does; one under
    // /tmp, which every user may write, is not to be trusted.
    drav::test::tz_use_zoneinfo(kDir);
    clear_error();
    EXPECT_EQ(check_timezone("Europe/Paris"), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    drav::test::tz_use_system_zoneinfo();
}

TEST(TimezoneCheck, SystemZonesAndTheExportedCheck) {
    drav::test::tz_use_system_zoneinfo();
    std::vector<const char *> usable = {"Europe/Paris",
                                        ":Europe/Paris",
                                        "US/Eastern",
                                        "UTC",
                                        "EST5EDT",
                                        "/usr/share/zoneinfo/Asia/Kolkata",
                                        "",
                                        "UTC0"};
    std::vector<const char *> refused = {
        "Europe/Pariss", "Mars/Olympus", "../../../../tmp/tzfifo",
        "/etc/passwd",   "CET-1CEST",    "posix/../../../../etc/localtime"};
    // /etc/localtime leads into the zone data where it is a link there, which only root can
    // change; a right/ zone's data ends in the plan's years with no rule after it.
    char local[PATH_MAX];
    if (realpath("/etc/localtime", local) != nullptr &&
        std::strncmp(local, "/usr/share/zoneinfo/", 20) == 0)
        usable.insert(usable.end(), {"/etc/localtime", ":/etc/localtime"});
    if (access("/usr/share/zoneinfo/right/Europe/Paris", F_OK) == 0)
        refused.push_back("right/Europe/Paris");
    for (const char *zone : usable) {
        clear_error();
        EXPECT_EQ(DRAVRETENTIONCheckTimezone(zone), 0) << zone;
    }
    for (const char *zone : refused) {
        clear_error();
        EXPECT_EQ(DRAVRETENTIONCheckTimezone(zone), -1) << zone;
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT) << zone;
    }
    clear_error();
    EXPECT_EQ(DRAVRETENTIONCheckTimezone(nullptr), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
}

// Rules whose change dates the C library takes from the UTC year of an instant, and so places
// in another year than the rule means: daylight-saving time would start or end hours off.
TEST(TimezoneCheck, RulesWhoseChangesLeaveTheirYearAreRefused) {
    mkdir("/tmp/no-zones", 0755);
    for (const char *zone :
         {"EST5EDT,J365/23:30,J60", "XXX-24YYY+24,J1/0,J365/24", "ABC0DEF,0/0,365/167",
          "SHORT0LONG-1:30,M1.1.0,M12.5.6/167:59:59", "EST5EDT,0/0,J365/25", "JST-9JDT,J1/0,J90"}) {
        SCOPED_TRACE(zone);
        PosixTz tz;
        EXPECT_TRUE(parse_posix_tz(zone, &tz, nullptr));
        const char *why = timezone_problem(zone, "/tmp/no-zones");
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::strstr(why, "year"), nullptr) << why;
    }
    // Periods too short for mktime to find the other flag where the rule has it.
    for (const char *zone : {"<A-B+C>-0<ZZZ>-1,J59,J60", "CET-1CEST,M3.5.0,M3.5.1"}) {
        SCOPED_TRACE(zone);
        const char *why = timezone_problem(zone, "/tmp/no-zones");
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::strstr(why, "four weeks"), nullptr) << why;
    }
}

// A zone data directory that the check may trust: root's, on the sandbox's own file system.
constexpr const char *kTrusted = "/usr/drav/etc/zones";

void put_zone(const std::string &name, const std::string &contents) {
    mkdir(kTrusted, 0755);
    write_file(std::string(kTrusted) + "/" + name, contents);
}

// Only a file that can be read whole, as RFC 8536 lays it out, is a zone: the C library takes
// a short or spoilt one for UTC without a word.
TEST(TimezoneCheck, ZoneFilesAreReadWhole) {
    struct Case {
        const char *name;
        std::string contents;
        bool usable;
    };
    const TzifZone good = tzif_example();
    const std::string whole = tzif_file(good);
    TzifZone v1 = good;
    v1.version = '\0';
    TzifZone no_footer = good;
    no_footer.footer = "";
    TzifZone bad_index = good;
    bad_index.type_of = {1, 2};
    TzifZone bad_order = good;
    bad_order.times = {-672310800, -683802000};
    TzifZone bad_desig = good;
    bad_desig.types[1].desig = 8;
    TzifZone no_types = good;
    no_types.times = {};
    no_types.type_of = {};
    no_types.types = {};
    TzifZone rule_footer = good;
    rule_footer.footer = "JST-9JDT";  // daylight-saving time without its rules
    TzifZone text_footer = good;
    text_footer.footer = "Asia/Tokyo";
    TzifZone leaving_year = good;
    leaving_year.footer = "JST-9JDT,J1/0,J90";
    TzifZone version5 = good;
    version5.version = '5';
    std::string dst_flag = whole;
    dst_flag[44 + 2 * 4 + 2 + 6 + 4] = 2;  // the first block's second type: isdst 2
    const Case cases[] = {
        {"Good", whole, true},
        {"Version1", tzif_file(v1), true},
        {"NoFooter", tzif_file(no_footer), false},  // its data ends in 1949 (see below)
        {"HeaderOnly", std::string("TZif2") + std::string(39, '\0'), false},
        {"Header44", whole.substr(0, 44), false},
        {"Truncated", whole.substr(0, whole.size() - 1), false},
        {"FirstBlockOnly", whole.substr(0, whole.size() - 44 - 2 * 9 - 12 - 8 - 4 - 7), false},
        {"Trailing", whole + "x", false},
        {"TypeIndex", tzif_file(bad_index), false},
        {"Order", tzif_file(bad_order), false},
        {"Designation", tzif_file(bad_desig), false},
        {"NoTypes", tzif_file(no_types), false},
        {"DstFlag", dst_flag, false},
        {"FooterWithoutRules", tzif_file(rule_footer), false},
        {"FooterText", tzif_file(text_footer), false},
        {"FooterLeavesYear", tzif_file(leaving_year), false},
        {"Version5", tzif_file(version5), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put_zone(c.name, c.contents);
        const char *why = timezone_problem(c.name, kTrusted);
        if (c.usable)
            EXPECT_EQ(why, nullptr) << why;
        else
            EXPECT_NE(why, nullptr);
    }
}

// A zone file that the C library reads otherwise than it means is refused, and one it reads as
// meant is taken: offsets in RFC 8536's range (an offset of 68 years would overflow), the
// expiry of a version 4 table of leap seconds, no period of one flag short enough for mktime's
// search to step over it, and no end of the data before 2038 without a rule for what follows.
TEST(TimezoneCheck, ZoneFilesAsTheCLibraryMeansThem) {
    struct Case {
        const char *name;
        TzifZone zone;
        bool usable;
    };
    TzifZone days_long;  // +00, and +02 daylight-saving time from 1980-07-01 to 1980-07-03
    days_long.times = {331257600, 331430400};
    days_long.type_of = {1, 0};
    days_long.types = {{0, false, 0}, {7200, true, 4}};
    days_long.designations = std::string("+00\0+02\0", 8);
    days_long.footer = "<+00>0";
    TzifZone week_long = days_long;  // a week less an hour, as Brazil's Recife had in 2000
    week_long.times = {331257600, 331257600 + 601200};
    TzifZone days_long_v1 = days_long;
    days_long_v1.version = '\0';
    TzifZone days_long_1950 = days_long;  // before any time a plan converts
    days_long_1950.times = {-631152000, -630979200};
    TzifZone standard_days = days_long;  // two days of standard time in daylight-saving time
    standard_days.times = {331257600, 331430400, 331603200};
    standard_days.type_of = {1, 0, 1};
    standard_days.footer = "<+02>-2";
    auto with_offsets = [](int32_t first, int32_t second) {
        TzifZone z = tzif_example();
        z.types[0].utoff = first;
        z.types[1].utoff = second;
        return z;
    };
    TzifZone far_west = with_offsets(-2147483647, 36000);
    far_west.leaps = {{78796800, 1}};
    TzifZone expiring = tzif_example();  // a version 4 table whose last record repeats
    expiring.version = '4';
    expiring.leaps = {{78796800, 1}, {94694401, 2}, {1782604802, 2}};
    TzifZone expiring_v3 = expiring;
    expiring_v3.version = '3';
    TzifZone repeated_early = expiring;
    repeated_early.leaps = {{78796800, 1}, {94694401, 1}, {126230402, 2}};
    TzifZone ends_early = tzif_example();  // last transition in 1949, no rule after it
    ends_early.footer = "";
    TzifZone no_transitions = ends_early;  // one type for all time: nothing is left open
    no_transitions.times = {};
    no_transitions.type_of = {};
    TzifZone ends_late = ends_early;
    ends_late.times.push_back(2208988800);  // 2040
    ends_late.type_of.push_back(1);
    const Case cases[] = {
        {"DaysLong", days_long, false},
        {"WeekLong", week_long, true},
        {"DaysLongV1", days_long_v1, false},
        {"DaysLong1950", days_long_1950, true},
        {"StandardDays", standard_days, false},
        {"FarWest", far_west, false},
        {"SixtyEightYears", with_offsets(2147483000, 36000), false},
        {"Edges", with_offsets(-89999, 93599), true},
        {"WestOfEdge", with_offsets(-90000, 36000), false},
        {"EastOfEdge", with_offsets(32400, 93600), false},
        {"Expiring", expiring, true},
        {"ExpiringV3", expiring_v3, false},
        {"RepeatedEarly", repeated_early, false},
        {"EndsEarly", ends_early, false},
        {"NoTransitions", no_transitions, true},
        {"EndsLate", ends_late, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put_zone(c.name, tzif_file(c.zone));
        const char *why = timezone_problem(c.name, kTrusted);
        if (c.usable)
            EXPECT_EQ(why, nullptr) << why;
        else
            EXPECT_NE(why, nullptr);
    }
    // The refusal of an offset names the range, which reaches past 25 hours east.
    EXPECT_STREQ(timezone_problem("EastOfEdge", kTrusted),
                 "the zone file has an offset from UTC outside the range that RFC 8536 allows "
                 "(-24:59:59 to +25:59:59)");
    TzifZone huge_leap = tzif_example();
    huge_leap.leaps = {{78796800, 2147483000}};
    put_zone("HugeLeap", tzif_file(huge_leap));
    EXPECT_NE(timezone_problem("HugeLeap", kTrusted), nullptr);
    // Through the public plan, a file whose offset would overflow is refused, and one with the
    // largest offsets and leap correction taken is planned in.
    TzifZone big_leap = with_offsets(-89999, 93599);
    big_leap.leaps = {{78796800, 86399}};
    put_zone("BigLeap", tzif_file(big_leap));
    drav::test::tz_use_zoneinfo(kTrusted);
    const RETENTION_POLICY policy = drav::test::kFullPolicy;
    RETENTION_TARGET targets[3] = {};
    for (int i = 0; i < 3; ++i) targets[i].time = 1600000000 + static_cast<uint64_t>(i) * 86400;
    uint32_t reasons[3];
    clear_error();
    EXPECT_EQ(DRAVRETENTIONPlanTargets(&policy, "FarWest", 0, targets, 3, reasons), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(DRAVRETENTIONPlanTargets(&policy, "BigLeap", 0, targets, 3, reasons), 0);
    drav::test::tz_use_system_zoneinfo();
}

// As the C library does, a text without ':' names a zone file first and is read as a rule only
// when no file of that name is there: such a file must be zone data, read whole.
TEST(TimezoneCheck, AFileNamedLikeARuleComesFirst) {
    std::filesystem::remove_all(kTrusted);
    put_zone("UTC0", tzif_file(tzif_example()));
    put_zone("EST5", "not zone data\n");
    ASSERT_EQ(mkfifo((std::string(kTrusted) + "/CET-1").c_str(), 0644), 0);
    EXPECT_EQ(timezone_problem("UTC0", kTrusted), nullptr);
    EXPECT_NE(timezone_problem("EST5", kTrusted), nullptr);
    EXPECT_NE(timezone_problem("CET-1", kTrusted), nullptr);  // and no wait for a writer
    EXPECT_EQ(timezone_problem("JST-9", kTrusted), nullptr);  // no such file: the rule
}

// An ACL that lets user 65534 write the directory: the mode's group bits then show its mask.
bool grant_write_to_nobody(const char *dir) {
    struct __attribute__((packed)) Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    struct __attribute__((packed)) {
        uint32_t version = 2;
        Entry entries[5] = {{0x01, 7, UINT32_MAX},   // the owner
                            {0x02, 7, 65534},        // user 65534
                            {0x04, 5, UINT32_MAX},   // the owning group
                            {0x10, 7, UINT32_MAX},   // the mask
                            {0x20, 5, UINT32_MAX}};  // others
    } acl;
    return setxattr(dir, "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

// TZDIR is trusted only when nobody but root can change what it holds: it and every directory
// above it, and on the way from it to a zone file every directory and the file itself, belong
// to root and only root may write them (no group write, for group 0 neither; an ACL that grants
// another user writes shows in the group bits).
TEST(TimezoneCheck, TzdirOnlyWhenOnlyRootCanWriteIt) {
    for (const char *made : {kTrusted, "/tmp/zd", "/usr/drav/etc/theirs", "/usr/drav/etc/open",
                             "/usr/drav/etc/link", "/usr/drav/etc/group", "/usr/drav/etc/acl"})
        std::filesystem::remove_all(made);
    put_zone("UTC0", tzif_file(tzif_example()));
    struct Case {
        const char *dir;
        bool trusted;
    };
    mkdir("/tmp/zd", 0755);
    write_file("/tmp/zd/UTC0", tzif_file(tzif_example()));
    mkdir("/usr/drav/etc/theirs", 0755);
    write_file("/usr/drav/etc/theirs/UTC0", tzif_file(tzif_example()));
    ASSERT_EQ(chown("/usr/drav/etc/theirs", 1000, 1000), 0);
    mkdir("/usr/drav/etc/open", 0757);
    ASSERT_EQ(chmod("/usr/drav/etc/open", 0757), 0);
    mkdir("/usr/drav/etc/open/zones", 0755);
    write_file("/usr/drav/etc/open/zones/UTC0", tzif_file(tzif_example()));
    ASSERT_EQ(symlink("/tmp/zd", "/usr/drav/etc/link"), 0);
    mkdir("/usr/drav/etc/group", 0775);
    ASSERT_EQ(chmod("/usr/drav/etc/group", 0775), 0);  // group 0 may write
    write_file("/usr/drav/etc/group/UTC0", tzif_file(tzif_example()));
    mkdir("/usr/drav/etc/acl", 0755);
    ASSERT_TRUE(grant_write_to_nobody("/usr/drav/etc/acl"));
    write_file("/usr/drav/etc/acl/UTC0", tzif_file(tzif_example()));
    const Case cases[] = {
        {kTrusted, true},
        {"/tmp/zd", false},  // /tmp: every user may write it
        {"/usr/drav/etc/theirs", false},
        {"/usr/drav/etc/open/zones", false},
        {"/usr/drav/etc/link", false},
        {"/usr/drav/etc/group", false},
        {"/usr/drav/etc/acl", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        drav::test::tz_use_zoneinfo(c.dir);
        for (const char *zone : {"UTC0", "JST-9"}) {
            clear_error();
            EXPECT_EQ(check_timezone(zone), c.trusted ? 0 : -1) << zone;
        }
    }
    // Below a trusted TZDIR: a directory of another user's, a zone file that others may
    // write, and a link through the other user's directory.
    mkdir((std::string(kTrusted) + "/Theirs").c_str(), 0755);
    put_zone("Theirs/Zone", tzif_file(tzif_example()));
    ASSERT_EQ(chown((std::string(kTrusted) + "/Theirs").c_str(), 65534, 65534), 0);
    put_zone("Open", tzif_file(tzif_example()));
    ASSERT_EQ(chmod((std::string(kTrusted) + "/Open").c_str(), 0666), 0);
    ASSERT_EQ(symlink("Theirs/Zone", (std::string(kTrusted) + "/Through").c_str()), 0);
    drav::test::tz_use_zoneinfo(kTrusted);
    for (const char *zone : {"Theirs/Zone", "Open", "Through"}) {
        SCOPED_TRACE(zone);
        const char *why = timezone_problem(zone);
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::strstr(why, "TZDIR"), nullptr) << why;
    }
    EXPECT_EQ(timezone_problem("UTC0"), nullptr);
    // Once trusted, kept zones are held to it too: the file open to others' writes goes.
    ASSERT_EQ(check_timezone("UTC0"), 0);
    ASSERT_EQ(chmod((std::string(kTrusted) + "/UTC0").c_str(), 0646), 0);
    EXPECT_EQ(check_timezone("UTC0"), -1);
    // What is wrong with TZDIR is said: missing, not absolute, or open to others.
    const struct {
        const char *dir;
        const char *why;
    } said[] = {{"/usr/drav/etc/missing", "does not exist"},
                {"usr/drav/etc/zones", "absolute"},
                {"/tmp/zd", "a user other than root can change"}};
    for (const auto &c : said) {
        SCOPED_TRACE(c.dir);
        drav::test::tz_use_zoneinfo(c.dir);
        const char *why = timezone_problem("UTC0");
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::strstr(why, "TZDIR"), nullptr) << why;
        EXPECT_NE(std::strstr(why, c.why), nullptr) << why;
    }
    drav::test::tz_use_system_zoneinfo();
}

}  // namespace
