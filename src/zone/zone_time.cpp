// Conversions in a zone of this library's own reading, written to give what glibc gives: its
// localtime_r (transition search, footer rule in the UTC year, leap seconds) and, for the week
// start, its mktime (the probe loop, the search for a time with the asked-for daylight-saving
// flag, the one-hour fallback).
#include "zone/zone_time.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "civil_time.h"
#include "zone/zone_file.h"

namespace dravretention {

namespace {

using drav::days_from_civil;
using drav::kDay;
using drav::kHour;
using drav::kMinute;

// mktime looks for a time with the asked-for daylight-saving flag a little under a week away;
// with periods this short between changes its answer is not the rule's.
constexpr int64_t kShortestPeriod = 28 * kDay;

int64_t floor_div(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The civil date of a day since 1970: year, month 1-12 and day of the month.
struct Civil {
    int64_t year, month, mday;
};
Civil civil_of_day(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, doy - (153 * mp + 2) / 5 + 1};
}

int64_t year_of_day(int64_t days) {
    return civil_of_day(days).year;
}

// Days before each month, in a common and in a leap year.
constexpr int kMonthDays[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                   {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// The fields of the wall-clock second s (seconds since 1970 as if the wall clock were UTC); the
// date of its day comes from day when that holds it, and goes there otherwise.
void fields_of(int64_t s, LocalTime *out, ZoneDay &day) {
    const int64_t days = floor_div(s, kDay);
    const int64_t rem = s - days * kDay;
    out->hour = static_cast<int>(rem / kHour);
    out->min = static_cast<int>(rem % kHour / kMinute);
    out->sec = static_cast<int>(rem % kMinute);
    if (day.day != days) {
        const Civil date = civil_of_day(days);
        day.day = days;
        day.year = date.year - 1900;
        day.mon = static_cast<int>(date.month - 1);
        day.mday = static_cast<int>(date.mday);
        day.wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
        day.yday = static_cast<int>(days - days_from_civil(date.year, 1, 1));
    }
    out->year = day.year;
    out->mon = day.mon;
    out->mday = day.mday;
    out->wday = day.wday;
    out->yday = day.yday;
}

// Seconds of a wall-clock time given as year since 1900, day of the year and clock, as UTC.
int64_t wall_seconds(int64_t year, int64_t yday, int64_t hour, int64_t min, int64_t sec) {
    return (days_from_civil(year + 1900, 1, 1) + yday) * kDay + hour * kHour + min * kMinute + sec;
}

int64_t wall_seconds(const LocalTime &t) {
    return wall_seconds(t.year, t.yday, t.hour, t.min, t.sec);
}

// The offset of one change of a rule, as glibc's compute_change computes it.
int64_t change_instant(const PosixTzChange &c, int64_t year, int32_t east) {
    int64_t t = year > 1970 ? days_from_civil(year, 1, 1) * kDay : 0;
    const int leap = drav::is_leap_year(year) ? 1 : 0;
    switch (c.kind) {
        case PosixTzChange::Kind::julian:
            t += (c.day - 1) * kDay;
            if (c.day >= 60 && leap) t += kDay;
            break;
        case PosixTzChange::Kind::day_of_year:
            t += c.day * kDay;
            break;
        case PosixTzChange::Kind::month_week_day: {
            const int *before = &kMonthDays[leap][c.month];
            t += before[-1] * kDay;
            // Zeller's congruence, for the weekday of the month's first day.
            const int64_t m1 = (c.month + 9) % 12 + 1;
            const int64_t yy0 = c.month <= 2 ? year - 1 : year;
            const int64_t yy1 = yy0 / 100;
            const int64_t yy2 = yy0 % 100;
            int64_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
            if (dow < 0) dow += 7;
            int64_t d = c.day - dow;
            if (d < 0) d += 7;
            for (int i = 1; i < c.week; ++i) {
                if (d + 7 >= before[0] - before[-1]) break;
                d += 7;
            }
            t += d * kDay;
            break;
        }
    }
    return t - east + c.time;
}

}  // namespace

void rule_changes(const ZoneRule &rule, int64_t year, int64_t *start, int64_t *end) noexcept {
    *start = change_instant(rule.start, year, rule.std_east);
    *end = change_instant(rule.end, year, rule.dst_east);
}

const char *rule_year_problem(const ZoneRule &rule) noexcept {
    if (!rule.dst) return nullptr;
    for (int64_t year = 1970; year <= 2038; ++year) {
        const int64_t from = days_from_civil(year, 1, 1) * kDay;
        const int64_t until = days_from_civil(year + 1, 1, 1) * kDay;
        int64_t start = 0;
        int64_t end = 0;
        rule_changes(rule, year, &start, &end);
        // A change at the very end of its year is read as meant: the next year starts with it.
        if (start < from || start > until || end < from || end > until)
            return "a change of daylight-saving time falls in another year than its own in UTC, "
                   "and the C library would apply it in the wrong year: move the change (or "
                   "its time of day) away from the new year";
        const int64_t inside = start < end ? end - start : start - end;
        if (inside < kShortestPeriod || until - from - inside < kShortestPeriod)
            return "daylight-saving or standard time lasts less than four weeks in a year, and "
                   "the C library's mktime (the week start) reads such a rule by guesswork";
    }
    return nullptr;
}

ZoneRule zone_rule(const PosixTz &tz) noexcept {
    ZoneRule rule;
    rule.dst = !tz.dst_name.empty();
    rule.std_east = -tz.std_offset;
    rule.dst_east = -tz.dst_offset;
    rule.start = tz.start;
    rule.end = tz.end;
    return rule;
}

const char *Zone::read_file(const unsigned char *data, size_t size) {
    *this = Zone();
    file_ = true;
    ZoneFileData read;
    const char *why = read_zone_file(data, size, &read);
    times_ = std::move(read.times);
    type_of_ = std::move(read.type_of);
    types_ = std::move(read.types);
    leaps_ = std::move(read.leaps);
    has_rule_ = read.has_rule;
    rule_ = read.rule;
    return why;
}

void Zone::set_rule(const ZoneRule &rule) {
    *this = Zone();
    has_rule_ = true;
    rule_ = rule;
}

ZoneSpan Zone::rule_span(int64_t t) const noexcept {
    ZoneSpan span;
    span.from = INT64_MIN;
    span.until = INT64_MAX;
    span.gmtoff = rule_.std_east;
    if (!rule_.dst) return span;
    const int64_t year = year_of_day(floor_div(t, kDay));
    span.from = days_from_civil(year, 1, 1) * kDay;
    span.until = days_from_civil(year + 1, 1, 1) * kDay;
    int64_t start = 0;
    int64_t end = 0;
    rule_changes(rule_, year, &start, &end);
    // Southern zones: daylight-saving time runs over the new year.
    span.isdst = start > end ? (t < end || t >= start) : (t >= start && t < end);
    for (int64_t change : {start, end}) {
        if (change <= t)
            span.from = std::max(span.from, change);
        else
            span.until = std::min(span.until, change);
    }
    span.gmtoff = span.isdst ? rule_.dst_east : rule_.std_east;
    return span;
}

ZoneSpan Zone::span_of(int64_t t) const noexcept {
    if (!file_) return rule_span(t);
    ZoneSpan span;
    const size_t n = times_.size();
    auto type_span = [&](size_t type, int64_t from, int64_t until) {
        span.from = from;
        span.until = until;
        span.gmtoff = types_[type].utoff;
        span.isdst = types_[type].isdst ? 1 : 0;
    };
    if (n == 0 || t < times_[0]) {
        // Before the first transition: the first standard type (the first type if all are
        // daylight-saving types), also when the file has a footer.
        size_t type = 0;
        while (type < types_.size() && types_[type].isdst) ++type;
        if (type == types_.size()) type = 0;
        type_span(type, INT64_MIN, n == 0 ? INT64_MAX : times_[0]);
    } else if (t >= times_[n - 1]) {
        if (has_rule_) {
            span = rule_span(t);
            span.from = std::max(span.from, times_[n - 1]);
        } else {
            type_span(type_of_[n - 1], times_[n - 1], INT64_MAX);
        }
    } else {
        const size_t i =
            static_cast<size_t>(std::upper_bound(times_.begin(), times_.end(), t) - times_.begin());
        type_span(type_of_[i - 1], times_[i - 1], times_[i]);
    }
    if (leaps_.empty()) return span;
    const size_t after = static_cast<size_t>(
        std::upper_bound(leaps_.begin(), leaps_.end(), t,
                         [](int64_t v, const ZoneLeap &l) { return v < l.when; }) -
        leaps_.begin());
    if (after < leaps_.size()) span.until = std::min(span.until, leaps_[after].when);
    if (after == 0) return span;
    size_t i = after - 1;
    const ZoneLeap &leap = leaps_[i];
    span.correction = leap.correction;
    // At an inserted leap second glibc shows second 60 (61, ... for leap seconds in a row).
    const bool inserted =
        (i == 0 && leap.correction > 0) || (i > 0 && leap.correction > leaps_[i - 1].correction);
    if (t == leap.when && inserted) {
        span.leap_hit = 1;
        while (i > 0 && leaps_[i].when == leaps_[i - 1].when + 1 &&
               leaps_[i].correction == leaps_[i - 1].correction + 1) {
            ++span.leap_hit;
            --i;
        }
        span.from = t;
        span.until = t + 1;
    } else {
        span.from = std::max(span.from, inserted ? leap.when + 1 : leap.when);
    }
    return span;
}

LocalTime Zone::local(int64_t t, ZoneSpan &span) const noexcept {
    if (!(span.from <= t && t < span.until)) {
        const ZoneDay day = span.day;  // a date by its wall-clock day, whatever the span
        span = span_of(t);
        span.day = day;
    }
    LocalTime out;
    fields_of(t + span.gmtoff - span.correction, &out, span.day);
    out.sec += span.leap_hit;
    out.isdst = span.isdst;
    out.gmtoff = span.gmtoff;
    out.utc_minus_wall = int64_t{span.correction} - span.gmtoff - span.leap_hit;
    return out;
}

// glibc's __mktime_internal over this zone's local(): wanted's year, month, day of the month,
// clock and flag are read; guess is the UTC-minus-wall offset that the previous call left.
int64_t Zone::mktime(const LocalTime &wanted, int64_t guess, LocalTime *tm,
                     ZoneSpan &span) const noexcept {
    const int isdst = wanted.isdst;
    const int mon_remainder = wanted.mon % 12;
    const int negative = mon_remainder < 0 ? 1 : 0;
    const int64_t year = wanted.year + wanted.mon / 12 - negative;
    const int64_t yday =
        kMonthDays[drav::is_leap_year(year + 1900) ? 1 : 0][mon_remainder + 12 * negative] - 1 +
        wanted.mday;
    const int sec = std::clamp(wanted.sec, 0, 59);
    const int64_t wall = wall_seconds(year, yday, wanted.hour, wanted.min, sec);
    auto differ = [](int a, int b) { return (!a != !b) && a >= 0 && b >= 0; };

    int64_t t = wall + guess;
    int64_t t1 = t;
    int64_t t2 = t;
    int dst2 = 0;
    int remaining_probes = 6;
    bool found = false;
    while (true) {
        *tm = local(t, span);
        const int64_t dt = wall - wall_seconds(*tm);
        if (dt == 0) break;
        if (t == t1 && t != t2 && (isdst < 0 ? dst2 != 0 : (isdst != 0) != (tm->isdst != 0))) {
            found = true;  // oscillating around a gap: keep the time of the other flag
            break;
        }
        if (--remaining_probes == 0) return INT64_MIN;
        t1 = t2;
        t2 = t;
        t += dt;
        dst2 = tm->isdst != 0;
    }
    if (!found && differ(isdst, tm->isdst)) {
        // The flag asked for is not in force then: take the offset of the nearest time, probed
        // a little under a week apart in both directions, that has it.
        const int dst_difference = (isdst == 0) - (tm->isdst == 0);
        // This C library's bound (2.34 on). No zone this library reads has a period of one flag
        // shorter than a stride (short_period_problem, rule_year_problem), so the first probes
        // find one of the flag asked for, and no bound is ever reached.
        constexpr int64_t kBound = 457243209 / 2 + kMktimeStride;
        for (int64_t delta = kMktimeStride; delta < kBound && !found; delta += kMktimeStride) {
            for (int direction = -1; direction <= 1 && !found; direction += 2) {
                const int64_t ot = t + delta * direction;
                const LocalTime otm = local(ot, span);
                if (differ(isdst, otm.isdst)) continue;
                t = ot + (wall - wall_seconds(otm));
                *tm = local(t, span);
                found = true;
            }
        }
        if (!found) {
            t += kHour * dst_difference;
            *tm = local(t, span);
        }
    }
    if (wanted.sec != tm->sec) {
        t += (sec == 0 && tm->sec == 60 ? 1 : 0) - sec + wanted.sec;
        *tm = local(t, span);
    }
    return t;
}

void Zone::week_start(const LocalTime &local, int64_t out[3], ZoneSpan &span) const noexcept {
    // The first mktime, of local itself, finds local's own instant and leaves its offset as
    // the guess for the second.
    LocalTime sunday = local;
    const int64_t guess = local.utc_minus_wall;
    sunday.mday -= local.wday;
    sunday.hour = 0;
    sunday.min = 0;
    sunday.sec = 0;
    LocalTime result = sunday;
    if (mktime(sunday, guess, &result, span) == INT64_MIN) result = sunday;
    out[0] = result.year;
    out[1] = result.mon;
    out[2] = result.mday;
}

}  // namespace dravretention
