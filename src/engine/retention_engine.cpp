// The retention engine: the period buckets (one local time per target for all five rules, in
// a zone of this library's reading or in the caller's through the C library) and the rules
// applied to targets in time order (decide_retention), with the TZ switch around them when
// asked for. No store access; the string form reads the zone file.
#include "engine/retention_engine.h"

#include <sys/single_threaded.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "base/retention_error.h"
#include "base/retention_guards.h"
#include "civil_time.h"
#include "policy_fields.h"
#include "tz_switch.h"
#include "zone/zone_cache.h"
#include "zone/zone_time.h"

namespace dravretention {

namespace {

// The local time conversion accepts times up to RETENTION_PERIODIC_TIME_MAX whatever the width
// of time_t, so that every platform decides alike.
constexpr uint64_t kLatestLocalTime = RETENTION_PERIODIC_TIME_MAX;

using drav::kNewestHourSpan;
using drav::period_rules_on;
using drav::rule_on;

}  // namespace

// ---- Period buckets ----

namespace {

struct DayKey {
    int64_t year;
    int64_t month;
    int64_t day;
    bool operator==(const DayKey &) const = default;
};

// The C library's local time, in the TZ now in force: the caller's own zone. The week key is
// the date of the Sunday 00:00:00 that starts the week of a local time, as mktime gives it
// under that time's daylight-saving flag (across a change of the flag it lies an hour off
// midnight, on the Saturday before in the week in which daylight-saving time begins). mktime
// sees the same fields for every time of one week with one flag, so the last result is kept:
// along sorted targets it is asked again about once a week.
//
// tzset and mktime read TZ from the environment (mktime calls tzset), which a plan must not do
// once the process has started a thread (dravretention.h, convention 8): another thread may be
// changing it. Such a plan converts with localtime_r alone, in the zone the C library last read,
// and makes the week start by mktime's own search over localtime_r (glibc's __mktime_internal:
// its probes from the offset that the time's own mktime leaves, then the nearest time of the
// flag asked for, a stride apart). A run, which sets TZ itself and runs alone, and a plan while
// the process has a single thread, ask the C library.
class LibcTime {
public:
    explicit LibcTime(bool may_read_environment)
        : reads_environment_(may_read_environment || __libc_single_threaded) {
        if (reads_environment_) tzset();  // read once; localtime_r then converts without TZ
    }
    // The C library's offsets are not known here: every time is converted.
    static bool same_hour(int64_t /*t*/) { return false; }
    static bool local(int64_t t, LocalTime *out) {
        struct tm tm;
        if (!convert(t, &tm)) return false;
        *out = {tm.tm_year, tm.tm_mon,  tm.tm_mday, tm.tm_hour,  tm.tm_min,
                tm.tm_sec,  tm.tm_wday, tm.tm_yday, tm.tm_isdst, static_cast<int32_t>(tm.tm_gmtoff),
                0};
        return true;
    }
    DayKey week(const LocalTime &local) {
        const int64_t sunday = local.mday - local.wday;
        if (!known_ || local.year != year_ || local.mon != month_ || sunday != sunday_ ||
            local.isdst != isdst_) {
            year_ = local.year;
            month_ = local.mon;
            sunday_ = sunday;
            isdst_ = local.isdst;
            known_ = true;
            if (reads_environment_) {
                // mktime reads only these fields; a localtime result is already normalised, so
                // normalising it first would change neither its date nor its flag.
                struct tm start {};
                start.tm_year = static_cast<int>(year_);
                start.tm_mon = month_;
                start.tm_mday = static_cast<int>(sunday_);
                start.tm_isdst = isdst_;
                mktime(&start);  // on failure start stays as set, as the fields it was given
                start_ = {start.tm_year, start.tm_mon, start.tm_mday};
            } else {
                start_ = searched_start(-int64_t{local.gmtoff});
            }
        }
        return start_;
    }

private:
    static bool convert(int64_t t, struct tm *out) {
        const auto instant = static_cast<time_t>(t);
        return localtime_r(&instant, out) != nullptr;
    }
    // The wall clock of the fields read as UTC.
    static int64_t wall_of(int64_t year, int mon, int64_t mday, int hour, int min, int sec) {
        return drav::days_from_civil(year + 1900, mon + 1, mday) * drav::kDay + hour * drav::kHour +
               min * drav::kMinute + sec;
    }
    static int64_t wall_of(const struct tm &tm) {
        return wall_of(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }

    // mktime of 00:00:00 on the Sunday of year_, month_, sunday_ under the flag isdst_, the first
    // guess the offset (UTC less wall clock) that the time's own mktime leaves.
    DayKey searched_start(int64_t guess) const {
        // This C library's bound (2.34 on) for the search of the flag asked for.
        constexpr int64_t kBound = 457243209 / 2 + kMktimeStride;
        const DayKey given{year_, month_, sunday_};
        const int isdst = isdst_;
        auto differ = [](int a, int b) { return (!a != !b) && a >= 0 && b >= 0; };
        const int64_t wall = wall_of(year_, month_, sunday_, 0, 0, 0);
        int64_t t = wall + guess;
        int64_t t1 = t;
        int64_t t2 = t;
        int dst2 = 0;
        int remaining_probes = 6;
        bool found = false;
        struct tm tm {};
        while (true) {
            if (!convert(t, &tm)) return given;
            const int64_t dt = wall - wall_of(tm);
            if (dt == 0) break;
            if (t == t1 && t != t2 &&
                (tm.tm_isdst < 0 || (isdst < 0 ? dst2 != 0 : isdst != 0) != (tm.tm_isdst != 0))) {
                found = true;  // oscillating around a gap: keep the time of the other flag
                break;
            }
            if (--remaining_probes == 0) return given;
            t1 = t2;
            t2 = t;
            t += dt;
            dst2 = tm.tm_isdst != 0;
        }
        if (!found && differ(isdst, tm.tm_isdst)) {
            const int dst_difference = (isdst == 0) - (tm.tm_isdst == 0);
            for (int64_t delta = kMktimeStride; delta < kBound && !found; delta += kMktimeStride) {
                for (int direction = -1; direction <= 1 && !found; direction += 2) {
                    struct tm otm {};
                    const int64_t ot = t + delta * direction;
                    if (!convert(ot, &otm)) return given;
                    if (differ(isdst, otm.tm_isdst)) continue;
                    t = ot + (wall - wall_of(otm));
                    if (!convert(t, &tm)) return given;
                    found = true;
                }
            }
            if (!found) {
                t += drav::kHour * dst_difference;
                if (!convert(t, &tm)) return given;
            }
        }
        // 00:00:00 asked for: a leap second's 60 repaired.
        if (tm.tm_sec == 60 && !convert(t + 1, &tm)) return given;
        return {tm.tm_year, tm.tm_mon, tm.tm_mday};
    }

    bool reads_environment_;
    bool known_ = false;
    int64_t year_ = 0;
    int month_ = 0;
    int64_t sunday_ = 0;
    int isdst_ = 0;
    DayKey start_{};
};

// Local time in a zone of this library's reading (zone_time.h), with the same week key; the
// key's mktime also depends on the offset that the target's own mktime leaves, which is part
// of what is kept. A time within the local hour of the time converted last, under the same
// offset and leap correction, has that time's hour, day, month, year and week start, and
// needs no conversion: along sorted targets one conversion serves each local hour.
class ZoneTime {
public:
    explicit ZoneTime(const Zone &zone) : zone_(zone) {}
    bool same_hour(int64_t t) const { return t < hour_until_; }
    bool local(int64_t t, LocalTime *out) {
        *out = zone_.local(t, span_);
        const int64_t wall = t + span_.gmtoff - span_.correction;
        const int64_t into_hour = ((wall % drav::kHour) + drav::kHour) % drav::kHour;
        hour_until_ = std::min(span_.until, t - into_hour + drav::kHour);
        return true;
    }
    DayKey week(const LocalTime &local) {
        const int64_t sunday = local.mday - local.wday;
        if (!known_ || local.year != year_ || local.mon != month_ || sunday != sunday_ ||
            local.isdst != isdst_ || local.utc_minus_wall != utc_minus_wall_) {
            year_ = local.year;
            month_ = local.mon;
            sunday_ = sunday;
            isdst_ = local.isdst;
            utc_minus_wall_ = local.utc_minus_wall;
            known_ = true;
            int64_t date[3];
            zone_.week_start(local, date, week_span_);
            start_ = {date[0], date[1], date[2]};
        }
        return start_;
    }

private:
    const Zone &zone_;
    ZoneSpan span_;
    int64_t hour_until_ = INT64_MIN;
    ZoneSpan week_span_;
    bool known_ = false;
    int64_t year_ = 0;
    int month_ = 0;
    int64_t sunday_ = 0;
    int isdst_ = 0;
    int64_t utc_minus_wall_ = 0;
    DayKey start_{};
};

// The calendar's periods, the coarsest first, each with the field of a local time that names its
// bucket: a bucket starts where that field or the field of a coarser period changes, so that a
// new year starts a new month, day and hour too. The week, which runs across months and years,
// has a key of its own (week()).
struct CalendarPeriod {
    uint8_t period;
    bool (*differs)(const LocalTime &, const LocalTime &);
};
constexpr CalendarPeriod kCalendarPeriods[] = {
    {drav::kPeriodYear, [](const LocalTime &a, const LocalTime &b) { return a.year != b.year; }},
    {drav::kPeriodMonth, [](const LocalTime &a, const LocalTime &b) { return a.mon != b.mon; }},
    {drav::kPeriodDay, [](const LocalTime &a, const LocalTime &b) { return a.mday != b.mday; }},
    {drav::kPeriodHour, [](const LocalTime &a, const LocalTime &b) { return a.hour != b.hour; }},
};

constexpr uint8_t calendar_periods() {
    uint8_t periods = 0;
    for (const CalendarPeriod &calendar : kCalendarPeriods) periods |= calendar.period;
    return periods;
}

// Every period of the count table is one of the calendar's or the week, each once.
constexpr bool periods_follow_count_table() {
    uint8_t seen = drav::kPeriodWeek;
    for (const CalendarPeriod &calendar : kCalendarPeriods) {
        if ((seen & calendar.period) != 0) return false;
        seen |= calendar.period;
    }
    uint8_t counted = 0;
    for (const drav::CountField &rule : drav::kCountFields) counted |= rule.period;
    return seen == counted;
}
static_assert(periods_follow_count_table(), "the engine keys the buckets of every period rule");

// The calendar periods whose buckets start at local after previous: that of the coarsest field
// that differs, and every finer one.
uint8_t calendar_starts(const LocalTime &local, const LocalTime &previous) {
    uint8_t starts = 0;
    for (const CalendarPeriod &calendar : kCalendarPeriods)
        if (starts != 0 || calendar.differs(local, previous)) starts |= calendar.period;
    return starts;
}

template <typename Time, typename Targets>
int starts_in(Time &time, Targets targets, uint32_t count, uint8_t periods, uint8_t *starts) {
    LocalTime previous{};
    DayKey previous_week{};
    // Through an order the records lie scattered: the times of a block are read first, in a
    // loop of independent loads whose cache misses overlap, and then converted.
    constexpr uint32_t kBlock = 64;
    uint64_t times[kBlock];
    for (uint32_t i = 0; i < count; ++i) {
        if (i % kBlock == 0)
            for (uint32_t j = 0; j < kBlock && i + j < count; ++j) times[j] = targets.time(i + j);
        const uint64_t t = times[i % kBlock];
        if (t > kLatestLocalTime) {
            RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
            return -1;
        }
        if (i > 0 && time.same_hour(static_cast<int64_t>(t))) {
            starts[i] = 0;
            continue;
        }
        LocalTime local;
        if (!time.local(static_cast<int64_t>(t), &local)) {
            RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
            return -1;
        }
        uint8_t start = i == 0 ? calendar_periods() : calendar_starts(local, previous);
        if ((periods & drav::kPeriodWeek) != 0) {
            DayKey week = time.week(local);
            if (i == 0 || week != previous_week) start |= drav::kPeriodWeek;
            previous_week = week;
        }
        starts[i] = start & periods;
        previous = local;
    }
    return 0;
}

// The buckets of targets in the TZ in force, or in zone when it is not null; in the TZ in force
// the environment is read only when reads_environment or while the process has one thread.
template <typename Targets>
int starts_of(const Zone *zone, Targets targets, uint32_t count, uint8_t periods, uint8_t *starts,
              bool reads_environment) {
    if (zone != nullptr) {
        ZoneTime time(*zone);
        return starts_in(time, targets, count, periods, starts);
    }
    LibcTime time(reads_environment);
    return starts_in(time, targets, count, periods, starts);
}

}  // namespace

int period_starts(TimeOrdered targets, uint32_t count, uint8_t periods, uint8_t *starts) noexcept {
    if (targets.targets == nullptr || starts == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    return starts_of(nullptr, targets, count, periods, starts, true);
}

int period_starts(const Zone &zone, TimeOrdered targets, uint32_t count, uint8_t periods,
                  uint8_t *starts) noexcept {
    if (targets.targets == nullptr || starts == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    return starts_of(&zone, targets, count, periods, starts, true);
}

void mark_periods(const uint8_t *starts, uint32_t count, const PeriodMark *rules, size_t n,
                  uint32_t *reasons) noexcept {
    uint32_t marked[kMaxPeriodMarks] = {};
    unsigned counting = 0;  // a bit per rule that still counts
    for (size_t r = 0; r < n && r < kMaxPeriodMarks; ++r)
        if (rules[r].retain != 0) counting |= 1U << r;
    for (uint32_t i = count; i-- > 0 && counting != 0;) {
        if (starts[i] == 0 || (reasons[i] & RETENTION_REASON_NEWEST_HOUR) != 0) continue;
        for (size_t r = 0; r < n && r < kMaxPeriodMarks; ++r) {
            if ((counting >> r & 1) == 0 || (starts[i] & rules[r].period) == 0) continue;
            reasons[i] |= rules[r].reason;
            if (++marked[r] == rules[r].retain) counting &= ~(1U << r);
        }
    }
}

int decide_retention(const RETENTION_POLICY &policy, const char *timezone, int32_t extraDropNum,
                     TimeOrdered targets, uint32_t count, uint32_t *reasons,
                     uint64_t keep_within) noexcept {
    if (count == 0) return 0;
    const bool own = timezone != nullptr && timezone[0] != '\0';
    ZoneRef zone;
    if (own && load_zone(timezone, &zone) != 0) return -1;
    return decide_retention(policy, zone.get(), own ? timezone : nullptr, extraDropNum, targets,
                            count, reasons, keep_within);
}

bool converts_local_time(const RETENTION_POLICY &policy) noexcept {
    return drav::period_rules_count(policy);
}

namespace {

// The periodic rules' first step: the targets within the newest hour, with the check that the
// targets come in time order. 0, or -1 with CORE_ERR_BAD_ARGUMENT recorded.
template <typename Targets>
int mark_newest_hour(Targets targets, uint32_t count, uint32_t *reasons) {
    uint64_t newest = targets.time(count - 1);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t time = targets.time(i);
        if (time > newest) {  // not in time order
            RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
            return -1;
        }
        if (newest - time <= kNewestHourSpan) reasons[i] |= RETENTION_REASON_NEWEST_HOUR;
    }
    // Every time up to the newest must have a local time, also when no rule keeps any.
    if (newest > kLatestLocalTime) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    return 0;
}

// The period rules: the rows of the count table with a period, each keeping the newest target
// of its latest buckets. 0, or -1 with the error recorded.
template <typename Targets>
int apply_period_rules(const RETENTION_POLICY &policy, const Zone *zone, Targets targets,
                       uint32_t count, uint32_t *reasons, bool reads_environment) {
    PeriodMark rules[kMaxPeriodMarks];
    size_t n = 0;
    uint8_t periods = 0;
    for (const drav::CountField &rule : drav::kCountFields)
        if (rule.period != 0 && rule_on(policy, rule) && policy.*rule.member != 0) {
            periods |= rule.period;
            rules[n++] = {rule.period, policy.*rule.member, rule.reason};
        }
    if (periods == 0) return 0;
    // One local time per target serves all five rules; one byte per target holds where their
    // buckets start. Every conversion comes before the first period mark.
    Block<uint8_t> starts(static_cast<uint8_t *>(std::malloc(count)));
    if (!starts) {
        RETENTION_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }
    if (starts_of(zone, targets, count, periods, starts.get(), reads_environment) != 0) return -1;
    mark_periods(starts.get(), count, rules, n, reasons);
    return 0;
}

// The within rule: the targets less than keep_within seconds older than the newest, counted
// back from the newest target rather than from the present, so that a pair whose snapshots
// stopped keeps its last ones. Times in order, so the walk stops at the first one outside.
template <typename Targets>
void mark_within(uint64_t keep_within, Targets targets, uint32_t count, uint32_t *reasons) {
    const uint64_t newest = targets.time(count - 1);
    for (uint32_t i = count; i-- > 0;) {
        const uint64_t time = targets.time(i);
        if (time > newest || newest - time >= keep_within) break;
        reasons[i] |= RETENTION_REASON_WITHIN;
    }
}

// The extra drops: the oldest targets that some rule keeps and neither a lock nor the within
// rule holds give up their keep, up to extraDropNum of them.
void drop_extra(int32_t extraDropNum, uint32_t count, uint32_t *reasons) {
    constexpr uint32_t kHeld = RETENTION_REASON_LOCKED | RETENTION_REASON_WITHIN;
    int32_t dropped = 0;
    for (uint32_t i = 0; i < count && dropped < extraDropNum; ++i) {
        if (reasons[i] == 0 || (reasons[i] & kHeld) != 0) continue;
        reasons[i] = 0;
        ++dropped;
    }
}

// The rules over targets in time order, the TZ switched meanwhile when tz_switch is not null.
template <typename Targets>
int decide_in_order(const RETENTION_POLICY &policy, const Zone *zone, const char *tz_switch,
                    int32_t extraDropNum, Targets targets, uint32_t count, uint32_t *reasons,
                    uint64_t keep_within, bool reads_environment) {
    const uint32_t all =
        (policy.policyType & RETENTION_TYPE_RULE_BITS) == 0 ? RETENTION_REASON_ALL : 0;
    for (uint32_t i = 0; i < count; ++i)
        reasons[i] = targets.locked(i) ? all | RETENTION_REASON_LOCKED : all;

    // The rules convert in zone, of this library's reading, or else read TZ themselves
    // (LibcTime): the C library's zone need not follow TZ meanwhile.
    drav::TzSwitch tz;
    if (!tz.engage_environment_only(tz_switch)) {
        RETENTION_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }

    if (period_rules_on(policy) &&
        (mark_newest_hour(targets, count, reasons) != 0 ||
         apply_period_rules(policy, zone, targets, count, reasons, reads_environment) != 0))
        return -1;

    // A rule of the count table without a period keeps the newest of its count.
    for (const drav::CountField &rule : drav::kCountFields) {
        const uint32_t retain = policy.*rule.member;
        if (rule.period != 0 || !rule_on(policy, rule) || retain == 0) continue;
        for (uint32_t i = count > retain ? count - retain : 0; i < count; ++i)
            reasons[i] |= rule.reason;
    }

    if (keep_within > 0) mark_within(keep_within, targets, count, reasons);
    if (extraDropNum > 0) drop_extra(extraDropNum, count, reasons);

    tz.restore();
    return 0;
}

}  // namespace

int decide_retention(const RETENTION_POLICY &policy, const Zone *zone, const char *tz_switch,
                     int32_t extraDropNum, TimeOrdered targets, uint32_t count, uint32_t *reasons,
                     uint64_t keep_within, bool reads_environment) noexcept {
    if (count == 0) return 0;
    if (targets.targets == nullptr || reasons == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    return decide_in_order(policy, zone, tz_switch, extraDropNum, targets, count, reasons,
                           keep_within, reads_environment);
}

int decide_retention(const RETENTION_POLICY &policy, const Zone *zone, int32_t extraDropNum,
                     TimeKeys targets, uint32_t count, uint32_t *words, uint32_t *reasons,
                     uint64_t keep_within) noexcept {
    if (count == 0) return 0;
    if (targets.keys == nullptr || words == nullptr || reasons == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (decide_in_order(policy, zone, nullptr, extraDropNum, targets, count, words, keep_within,
                        false) != 0)
        return -1;
    for (uint32_t i = 0; i < count; ++i) reasons[targets.index(i)] = words[i];
    return 0;
}

}  // namespace dravretention
