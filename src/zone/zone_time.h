// Local time in a zone read by this library, with no process-wide state: a zone file (RFC 8536)
// with its footer rule, or a POSIX TZ rule string. Every conversion gives what glibc's
// localtime_r gives under TZ set to that zone, quirks included: the rule's change dates are
// taken in the UTC year of the instant, before a file's first transition the first standard
// type applies, from its last transition on the footer, and leap seconds are applied.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "zone/timezone_check.h"

namespace dravretention {

// The latest time a plan converts (RETENTION_PERIODIC_TIME_MAX).
inline constexpr int64_t kLatestPlanned = 2147483647;

// mktime's search for a time with the asked-for daylight-saving flag steps this far (a little
// under a week) in both directions: a period of the flag shorter than that it may step over.
inline constexpr int64_t kMktimeStride = 601200;

// A broken-down local time as struct tm holds it (year since 1900, month 0-11, weekday 0 for
// Sunday, day of the year 0-365), with the offset east of UTC.
struct LocalTime {
    int64_t year;
    int mon;
    int mday;
    int hour;
    int min;
    int sec;
    int wday;
    int yday;
    int isdst;
    int32_t gmtoff;
    int64_t utc_minus_wall;  // the instant less the wall clock read as UTC (leap seconds too)
};

// A POSIX rule as glibc applies it: offsets east of UTC.
struct ZoneRule {
    bool dst = false;
    int32_t std_east = 0;
    int32_t dst_east = 0;
    PosixTzChange start;  // into daylight-saving time, in standard local time
    PosixTzChange end;    // out of it, in daylight-saving local time
};

// The instants at which rule's daylight-saving time starts and ends as glibc computes them for
// year (it takes 1 January 1970 as the base for any year up to 1970).
void rule_changes(const ZoneRule &rule, int64_t year, int64_t *start, int64_t *end) noexcept;

ZoneRule zone_rule(const PosixTz &tz) noexcept;

// Why glibc would read rule otherwise than it means, or null: glibc computes the change dates
// for the UTC year of an instant, so a change that falls in another UTC year than its own (a
// start late on 31 December west of UTC, a start at midnight on 1 January east of it, a change
// time past the year's end) would put daylight-saving time hours off. Also refused: a
// daylight-saving or standard period shorter than four weeks, which glibc's mktime (the week
// start) reads by guesswork. Checked for the years that a plan can reach (1970 to 2038).
const char *rule_year_problem(const ZoneRule &rule) noexcept;

struct ZoneType {
    int32_t utoff;
    bool isdst;
};

struct ZoneLeap {
    int64_t when;
    int32_t correction;
};

// The date of one day since 1970 in the fields of LocalTime.
struct ZoneDay {
    int64_t day = INT64_MIN;  // none yet
    int64_t year = 0;
    int mon = 0;
    int mday = 0;
    int wday = 0;
    int yday = 0;
};

// A span of instants over which the offset, the flag and the leap correction hold still, and
// the date of the local day converted last, kept by the caller between conversions.
struct ZoneSpan {
    int64_t from = 1;
    int64_t until = 0;  // exclusive; empty at first
    int32_t gmtoff = 0;
    int32_t correction = 0;
    int isdst = 0;
    int leap_hit = 0;  // seconds added to tm_sec (a leap second being inserted)
    ZoneDay day;
};

class Zone {
public:
    // Reads a whole zone file (zone_file.h); null on success, else why it is no zone this
    // library (and glibc alike) reads as it means. Allocates; throws std::bad_alloc.
    const char *read_file(const unsigned char *data, size_t size);
    void set_rule(const ZoneRule &rule);

    // The local time of t; span caches the last span looked up and the last day's date, so that
    // times in order cost one comparison each and a date is computed once a day.
    LocalTime local(int64_t t, ZoneSpan &span) const noexcept;

    // The date (year, month, day) that glibc's mktime gives for 00:00:00 of the Sunday that
    // starts the week of local, read with local's daylight-saving flag, after a first mktime of
    // local itself. The three are written to out[0..2].
    void week_start(const LocalTime &local, int64_t out[3], ZoneSpan &span) const noexcept;

    // What was read: the transitions (empty for a rule string) and the rule (null when none).
    const std::vector<int64_t> &transitions() const noexcept { return times_; }
    const ZoneRule *rule() const noexcept { return has_rule_ ? &rule_ : nullptr; }

private:
    ZoneSpan span_of(int64_t t) const noexcept;
    ZoneSpan rule_span(int64_t t) const noexcept;
    int64_t mktime(const LocalTime &wanted, int64_t guess, LocalTime *tm,
                   ZoneSpan &span) const noexcept;

    std::vector<int64_t> times_;
    std::vector<uint8_t> type_of_;
    std::vector<ZoneType> types_;
    std::vector<ZoneLeap> leaps_;
    bool has_rule_ = false;
    bool file_ = false;
    ZoneRule rule_;
};

}  // namespace dravretention
