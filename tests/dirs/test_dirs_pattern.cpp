// The name patterns of dated backup directories: which patterns are refused and why, and the
// time each name stands for (or why it stands for none), in fixed zones.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "dirs/name_pattern.h"
#include "tz_switch.h"

namespace {

using dravtool::NameFields;
using dravtool::NamePattern;

// A pattern must fix a time without gaps: a year or %s is required, and a smaller unit needs the
// larger ones above it. %F already includes the day, so "%F %d" gives it twice.
TEST(DirsPattern, RefusesWhatIsNoPatternSayingWhy) {
    // error is a part of the expected message, not all of it, so the wording around it may change.
    const struct {
        const char *pattern;
        const char *error;
    } cases[] = {
        {"", "the pattern is empty"},
        {"host/%Y", "holds no /"},
        {"a\tb%Y", "control character"},
        {"%Y%", "lone %: write %% for a literal %"},
        {"%Y%q", "%q is no conversion of a pattern"},
        {"%Y%Z", "%Z is no conversion"},
        {"%Y%:y", "%: is no conversion"},
        {"%Y-%Y", "%Y (the year) is given twice"},
        {"%F %d", "%d (the day) is given twice"},
        {"%m-%d", "holds no year (%Y) and no seconds since the epoch (%s)"},
        {"backup", "holds no year"},
        {"%Y-%d", "%d (the day) needs %m (the month) in the pattern too"},
        {"%Y%m%d-%M", "%M (the minute) needs %H (the hour) in the pattern too"},
        {"%Y%m-%H", "%H (the hour) needs %d (the day) or %j in the pattern too"},
        {"%Y-%j-%m", "neither %m nor %d"},
        {"%s-%Y", "%s (seconds since the epoch) is the whole time"},
        {"%FT%T%z%:z", "the offset twice"},
    };
    for (const auto &c : cases) {
        // Fresh for each pattern, so a message from the case before cannot satisfy the search.
        std::string error;
        EXPECT_FALSE(NamePattern::parse(c.pattern, &error)) << c.pattern;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.pattern << ": " << error;
    }
}

TEST(DirsPattern, ZoneIsNeededForLocalNamesOnly) {
    // A name is free of the zone if it counts seconds since the epoch or carries its own offset; a
    // date or clock time alone is local.
    const struct {
        const char *pattern;
        bool needs_zone;
    } cases[] = {
        {"%Y", true},       {"daily.%Y%m%d", true}, {"%Y-%j", true},     {"%FT%T", true},
        {"snap-%s", false}, {"%FT%T%z", false},     {"%FT%T%:z", false}, {"100%%-%Y", true},
    };
    for (const auto &c : cases) {
        std::string error;
        auto pattern = NamePattern::parse(c.pattern, &error);
        // Has to stop the test on failure, since the next line dereferences the pattern.
        ASSERT_TRUE(pattern) << c.pattern << ": " << error;
        EXPECT_EQ(pattern->needs_zone(), c.needs_zone) << c.pattern;
    }
}

// The time of a name under pattern in zone, or the reason it has none.
struct Reading {
    // Empty when the name stands for no time; why then holds the reason.
    std::optional<uint64_t> time;
    std::string why;
};
// Takes a name through all stages: parse the pattern, match the name to get its fields, then turn
// the fields into seconds since the epoch.
Reading read_name(const char *pattern_text, const char *zone, const char *name) {
    std::string error;
    auto pattern = NamePattern::parse(pattern_text, &error);
    EXPECT_TRUE(pattern) << pattern_text << ": " << error;
    // The function returns a value, so a fatal ASSERT cannot be used; this return keeps the failed
    // pattern from being dereferenced.
    if (!pattern) return {};
    // Lives to the end of the function, so matching and the conversion to a time both run in the
    // given zone.
    drav::TzSwitch in_zone(zone);
    Reading r;
    // Both steps report into the same string: match when the name does not fit the pattern,
    // name_time when its fields make no valid time.
    if (std::optional<NameFields> fields = pattern->match(name, &r.why))
        r.time = dravtool::name_time(*fields, &r.why);
    return r;
}

TEST(DirsPattern, NamesReadAsTheTimesTheyStandFor) {
    // In this POSIX notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time
    // runs from the last Sunday of March to the last Sunday of October, ending at 03:00.
    const char *berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
    // Parts missing from a pattern take their first value, so "202406" is midnight on 1 June,
    // 1717200000. A zone shifts the result: 02:00 in Berlin's summer is 00:00 UTC, 7200 seconds
    // less than 02:00 in UTC0. An offset in the name wins over the zone: 02:00 at -05:30 is 07:30
    // UTC. Day 153 of 2024 is 1 June, as 152 days precede it in a leap year.
    const struct {
        const char *pattern, *zone, *name;
        uint64_t time;
    } cases[] = {
        {"%Y-%m-%dT%H:%M", "UTC0", "2024-06-01T02:00", 1717207200},
        {"%Y-%m-%dT%H:%M", berlin, "2024-06-01T02:00", 1717200000},
        {"%Y-%m-%dT%H:%M", "Europe/Berlin", "2024-06-01T02:00", 1717200000},
        {"daily.%Y%m%d", "UTC0", "daily.20240601", 1717200000},
        {"%Y%m", "UTC0", "202406", 1717200000},
        {"%Y", "UTC0", "1970", 0},
        {"%Y%m%d", "UTC0", "20240229", 1709164800},
        {"%Y-%j", "UTC0", "2024-366", 1735603200},
        {"%Y-%j %H", "UTC0", "2024-153 00", 1717200000},
        {"%FT%T", "UTC0", "2024-06-01T07:30:00", 1717227000},
        {"%FT%T%z", berlin, "2024-06-01T02:00:00+0200", 1717200000},
        {"%FT%T%:z", "UTC0", "2024-06-01T02:00:00+02:00", 1717200000},
        {"%FT%T%:z", "UTC0", "2024-06-01T02:00:00-05:30", 1717227000},
        {"snap-%s", "UTC0", "snap-1717200000", 1717200000},
        {"%s.bak", "UTC0", "1717200000.bak", 1717200000},
        {"%s0", "UTC0", "17172000000", 1717200000},              // the %s leaves the last digit
        {"snap-%s", "UTC0", "snap-253402300799", 253402300799},  // 9999-12-31T23:59:59Z
        {"100%%-%Y%m%d", "UTC0", "100%-20240601", 1717200000},
        {"bäckup-%Y%m%d", "UTC0", "bäckup-20240601", 1717200000},
        // The hour that passes twice when the clocks go back: the earlier one, in summer time.
        {"%Y-%m-%dT%H:%M", berlin, "2024-10-27T02:30", 1729989000},
    };
    for (const auto &c : cases) {
        const Reading r = read_name(c.pattern, c.zone, c.name);
        // Fatal, because the time is dereferenced next; the reason from read_name goes into the
        // message.
        ASSERT_TRUE(r.time) << c.pattern << " " << c.name << ": " << r.why;
        EXPECT_EQ(*r.time, c.time) << c.pattern << " " << c.name << " in " << c.zone;
    }
}

// The reasons come from two stages: text that does not fit the pattern, then fields that fit but
// name no usable time.
TEST(DirsPattern, NamesThatStandForNoTimeSayWhy) {
    const char *berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
    // Fields take digits only, so a blank or a sign in a year or month does not match. 2^64 does
    // not fit the 64-bit count and fails to match, while 2^64 - 1 fits and is refused for lying
    // after the year 9999. The limits apply to UTC: 23:59:59 at -00:01 falls one minute past the
    // last allowed second, and the start of 1970 in Berlin is 3600 seconds before the epoch.
    const struct {
        const char *pattern, *zone, *name, *why;
    } cases[] = {
        {"daily.%Y%m%d", "UTC0", "daily.2024061", "does not match the pattern \"daily.%Y%m%d\""},
        {"daily.%Y%m%d", "UTC0", "daily.20240601.tmp", "does not match"},
        {"daily.%Y%m%d", "UTC0", "Daily.20240601", "does not match"},
        {"daily.%Y%m%d", "UTC0", "daily.2024o601", "does not match"},
        {"%Y%m%d", "UTC0", "2024 601", "does not match"},
        {"%Y%m%d", "UTC0", "+2024601", "does not match"},
        {"%Y%m%d", "UTC0", "", "does not match"},
        {"snap-%s", "UTC0", "snap-", "does not match"},
        {"snap-%s", "UTC0", "snap-123456789012345678901", "does not match"},  // 21 digits
        {"snap-%s", "UTC0", "snap-18446744073709551616", "does not match"},   // 2^64
        {"%FT%T%z", "UTC0", "2024-06-01T02:00:00+02:00", "does not match"},
        {"%FT%T%z", "UTC0", "2024-06-01T02:00:00+0275", "does not match"},
        {"%Y%m%d", "UTC0", "20240230", "names no date: day 30 is not in 2024-02"},
        {"%Y%m%d", "UTC0", "20230229", "day 29 is not in 2023-02"},
        {"%Y%m%d", "UTC0", "20240001", "0 is no month"},
        {"%Y%m", "UTC0", "202413", "13 is no month"},
        {"%Y%m%d", "UTC0", "20240600", "day 0 is not in 2024-06"},
        {"%Y-%j", "UTC0", "2023-366", "day 366 is not in the year 2023"},
        {"%Y%m%dT%H", "UTC0", "20240601T24", "24 is no hour"},
        {"%FT%H:%M", "UTC0", "2024-06-01T23:60", "60 is no minute"},
        {"%FT%T", "UTC0", "2024-06-01T23:59:60", "60 is no second"},
        {"%Y", "UTC0", "1969", "before 1970-01-01T00:00:00Z"},
        // Past the last second of a four-digit year, which no time of a target line can carry.
        {"snap-%s", "UTC0", "snap-253402300800", "names a time after 9999-12-31T23:59:59Z"},
        {"snap-%s", "UTC0", "snap-18446744073709551615", "after 9999-12-31T23:59:59Z"},
        {"%FT%T%:z", "UTC0", "9999-12-31T23:59:59-00:01", "after 9999-12-31T23:59:59Z"},
        {"%Y", berlin, "1970", "before 1970"},
        // The hour skipped when the clocks go forward holds no time at all.
        {"%Y-%m-%dT%H:%M", berlin, "2024-03-31T02:30", "the zone's clocks skipped"},
    };
    for (const auto &c : cases) {
        const Reading r = read_name(c.pattern, c.zone, c.name);
        // The dereference in the message runs only when the check fails, which is just when there
        // is a time to print.
        EXPECT_FALSE(r.time) << c.pattern << " " << c.name << " read as " << *r.time;
        EXPECT_NE(r.why.find(c.why), std::string::npos)
            << c.pattern << " " << c.name << ": " << r.why;
    }
}

}  // namespace
