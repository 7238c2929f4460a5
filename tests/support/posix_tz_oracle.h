// The C library's own reading of a POSIX TZ rule string as the oracle for the zone check's
// parser: the local time that a parsed rule gives, computed here the way glibc applies a rule
// (change dates taken in the UTC year of the instant), compared with localtime_r under TZ.
// Shared by the unit test and the fuzz target of the zone check.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "timezone_check.h"
#include "zone_environment.h"

namespace drav::test {

struct LocalReading {
    long gmtoff = 0;  // seconds east of UTC
    int isdst = 0;
    std::string zone;
};

inline bool tz_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

inline int64_t tz_days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// The instant of a change in year, for a rule whose local time has offset_west.
inline int64_t tz_change_instant(const dravretention::PosixTzChange &c, int64_t year,
                                 int32_t offset_west) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t day = tz_days_from_civil(year, 1, 1);
    switch (c.kind) {
        case dravretention::PosixTzChange::Kind::julian:
            day += c.day - 1 + (c.day >= 60 && tz_leap(year) ? 1 : 0);
            break;
        case dravretention::PosixTzChange::Kind::day_of_year:
            day += c.day;
            break;
        case dravretention::PosixTzChange::Kind::month_week_day: {
            day = tz_days_from_civil(year, c.month, 1);
            const int64_t first_weekday = ((day % 7) + 11) % 7;  // 1970-01-01 was a Thursday
            int64_t d = (c.day - first_weekday + 7) % 7;
            const int length = kDays[c.month - 1] + (c.month == 2 && tz_leap(year) ? 1 : 0);
            for (int week = 1; week < c.week && d + 7 < length; ++week) d += 7;
            day += d;
            break;
        }
    }
    return day * 86400 + c.time + offset_west;
}

inline LocalReading tz_expected(const dravretention::PosixTz &tz, int64_t t) {
    LocalReading r;
    bool dst = false;
    if (!tz.dst_name.empty()) {
        const time_t instant = static_cast<time_t>(t);
        struct tm utc {};
        gmtime_r(&instant, &utc);
        const int64_t year = utc.tm_year + 1900;
        const int64_t start = tz_change_instant(tz.start, year, tz.std_offset);
        const int64_t end = tz_change_instant(tz.end, year, tz.dst_offset);
        dst = start > end ? (t < end || t >= start) : (t >= start && t < end);
    }
    r.isdst = dst ? 1 : 0;
    r.gmtoff = -(dst ? tz.dst_offset : tz.std_offset);
    r.zone = std::string(dst ? tz.dst_name : tz.std_name);
    return r;
}

inline LocalReading tz_glibc(int64_t t) {
    const time_t instant = static_cast<time_t>(t);
    struct tm local {};
    LocalReading r;
    if (localtime_r(&instant, &local) == nullptr) return r;
    r.gmtoff = local.tm_gmtoff;
    r.isdst = local.tm_isdst;
    r.zone = local.tm_zone != nullptr ? local.tm_zone : "";
    return r;
}

// Makes glibc read TZ strings as rules: a zone data directory with no files, so that no rule
// string is taken for a file name first. The library reads it too (though it reads the
// environment only once in a program that changes nothing on purpose).
inline void tz_use_empty_zoneinfo() {
    mkdir("/tmp/empty-zoneinfo", 0755);
    setenv("TZDIR", "/tmp/empty-zoneinfo", 1);
    dravretention::reread_zone_environment();
}

// TZDIR set to dir, for glibc and the library.
inline void tz_use_zoneinfo(const char *dir) {
    setenv("TZDIR", dir, 1);
    dravretention::reread_zone_environment();
}

// Removes TZDIR, for glibc and the library.
inline void tz_use_system_zoneinfo() {
    unsetenv("TZDIR");
    dravretention::reread_zone_environment();
}

inline bool tz_same(const LocalReading &a, const LocalReading &b) {
    return a.gmtoff == b.gmtoff && a.isdst == b.isdst && a.zone == b.zone;
}

}  // namespace drav::test
