// The retention engine: the period buckets (one local time per target for all five rules) and
// the rules applied to targets in time order (decide_retention), with the TZ switch around
// them. No store access, no I/O.
#include "retention_engine.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "policy_fields.h"
#include "retention_error.h"
#include "retention_guards.h"

namespace dravretention {

namespace {

// The largest time the local time conversion accepts: the range of a signed 32-bit time, kept
// whatever the width of time_t so that every platform decides alike.
constexpr uint64_t kLatestLocalTime = 2147483647;

// The newest-hour step keeps targets at most this many seconds older than the newest one.
constexpr uint64_t kNewestHourSpan = 3599;

// A low policyType nibble of 0 means "retain all".
constexpr int32_t kRuleBits = 0xf;

// Sets TZ to a pair's zone for the period rules and gives the caller's value back (or removes
// TZ again) when restored or destroyed. tzset() follows every change, because localtime_r in
// the calling program does not re-read TZ on its own.
class TzSwitch {
public:
    TzSwitch() = default;
    TzSwitch(const TzSwitch &) = delete;
    TzSwitch &operator=(const TzSwitch &) = delete;
    ~TzSwitch() { restore(); }

    // An empty zone leaves TZ as it is. Returns 0, or -1 with CORE_ERR_NO_MEMORY recorded and
    // TZ unchanged: when the caller's value cannot be kept, it could not be put back, so the
    // zone is not set at all.
    int engage(const char *zone) {
        const char *current = std::getenv("TZ");
        if (current != nullptr) {
            was_set_ = true;
            saved_.reset(DLIBCStrGet("%s", current));
        }
        if (zone == nullptr || zone[0] == '\0') return 0;
        if (was_set_ && !saved_) {
            RETENTION_ERR(CORE_ERR_NO_MEMORY);
            return -1;
        }
        if (setenv("TZ", zone, 1) != 0) {
            RETENTION_ERR(CORE_ERR_NO_MEMORY);
            return -1;
        }
        changed_ = true;
        tzset();
        return 0;
    }

    void restore() {
        if (!changed_) return;
        if (was_set_)
            setenv("TZ", saved_.get(), 1);
        else
            unsetenv("TZ");
        changed_ = false;
        tzset();
    }

private:
    CoreString saved_;
    bool was_set_ = false;
    bool changed_ = false;
};

}  // namespace

// ---- Period buckets ----

namespace {

struct DayKey {
    int year;
    int month;
    int day;
    bool operator==(const DayKey &) const = default;
};

// The day key of the Sunday 00:00:00 that starts the week of a local time, as mktime gives it
// under that time's daylight-saving flag (across a change of the flag it lies an hour off
// midnight, on the Saturday before in the week in which daylight-saving time begins). mktime
// sees the same fields for every time of one week with one flag, and re-reads the zone on every
// call, so the last result is kept: along sorted targets it is asked again about once a week.
class WeekStarts {
public:
    DayKey of(const struct tm &local) {
        int sunday = local.tm_mday - local.tm_wday;
        if (!known_ || local.tm_year != year_ || local.tm_mon != month_ || sunday != sunday_ ||
            local.tm_isdst != isdst_) {
            year_ = local.tm_year;
            month_ = local.tm_mon;
            sunday_ = sunday;
            isdst_ = local.tm_isdst;
            known_ = true;
            // mktime reads only these fields; a localtime result is already normalised, so
            // normalising it first would change neither its date nor its flag.
            struct tm start {};
            start.tm_year = year_;
            start.tm_mon = month_;
            start.tm_mday = sunday_;
            start.tm_isdst = isdst_;
            mktime(&start);  // on failure start stays as set, as the fields it was given
            start_ = {start.tm_year, start.tm_mon, start.tm_mday};
        }
        return start_;
    }

private:
    bool known_ = false;
    int year_ = 0;
    int month_ = 0;
    int sunday_ = 0;
    int isdst_ = 0;
    DayKey start_{};
};

}  // namespace

int period_starts(TimeOrdered targets, uint32_t count, uint8_t periods, uint8_t *starts) noexcept {
    if (targets.targets == nullptr || starts == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The zone is read once here; localtime_r then converts without looking at TZ again.
    tzset();
    WeekStarts weeks;
    struct tm previous {};
    DayKey previous_week{};
    for (uint32_t i = 0; i < count; ++i) {
        if (targets[i].time > kLatestLocalTime) {
            RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
            return -1;
        }
        time_t t = static_cast<time_t>(targets[i].time);
        struct tm local;
        if (localtime_r(&t, &local) == nullptr) {
            RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
            return -1;
        }
        uint8_t start = 0;
        if (i == 0 || local.tm_year != previous.tm_year)
            start = PERIOD_START_HOUR | PERIOD_START_DAY | PERIOD_START_MONTH | PERIOD_START_YEAR;
        else if (local.tm_mon != previous.tm_mon)
            start = PERIOD_START_HOUR | PERIOD_START_DAY | PERIOD_START_MONTH;
        else if (local.tm_mday != previous.tm_mday)
            start = PERIOD_START_HOUR | PERIOD_START_DAY;
        else if (local.tm_hour != previous.tm_hour)
            start = PERIOD_START_HOUR;
        if ((periods & PERIOD_START_WEEK) != 0) {
            DayKey week = weeks.of(local);
            if (i == 0 || week != previous_week) start |= PERIOD_START_WEEK;
            previous_week = week;
        }
        starts[i] = start & periods;
        previous = local;
    }
    return 0;
}

void mark_period(const uint8_t *starts, uint32_t count, uint8_t period, uint32_t retain,
                 uint32_t *reasons, uint32_t reason) noexcept {
    uint32_t marked = 0;
    for (uint32_t i = count; i-- > 0 && marked < retain;) {
        if ((starts[i] & period) == 0 || (reasons[i] & RETENTION_REASON_NEWEST_HOUR) != 0) continue;
        reasons[i] |= reason;
        ++marked;
    }
}

int decide_retention(const RETENTION_POLICY &policy, const char *timezone, int32_t extraDropNum,
                     TimeOrdered targets, uint32_t count, uint32_t *reasons) noexcept {
    if (count == 0) return 0;
    if (targets.targets == nullptr || reasons == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    const uint32_t all = (policy.policyType & kRuleBits) == 0 ? RETENTION_REASON_ALL : 0;
    std::fill(reasons, reasons + count, all);

    TzSwitch tz;
    if (tz.engage(timezone) != 0) return -1;

    for (uint32_t i = 0; i < count; ++i)
        if (targets[i].user_lock == 1 || targets[i].app_lock == 1)
            reasons[i] |= RETENTION_REASON_LOCKED;

    if ((policy.policyType & RETENTION_TYPE_PERIODIC) != 0) {
        uint64_t newest = targets[count - 1].time;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t time = targets[i].time;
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
        // The period rules: the rows of the count table with a period.
        uint8_t periods = 0;
        for (const drav::CountField &rule : drav::kCountFields)
            if (rule.period != 0 && policy.*rule.member != 0) periods |= rule.period;
        if (periods != 0) {
            // One local time per target serves all five rules; one byte per target holds
            // where their buckets start. Every conversion comes before the first period mark.
            Block<uint8_t> starts(static_cast<uint8_t *>(std::malloc(count)));
            if (!starts) {
                RETENTION_ERR(CORE_ERR_NO_MEMORY);
                return -1;
            }
            if (period_starts(targets, count, periods, starts.get()) != 0) return -1;
            for (const drav::CountField &rule : drav::kCountFields)
                if (rule.period != 0)
                    mark_period(starts.get(), count, rule.period, policy.*rule.member, reasons,
                                rule.reason);
        }
    }

    if ((policy.policyType & RETENTION_TYPE_RECENT) != 0 && policy.recentlyRetainNum != 0) {
        uint32_t first = count > policy.recentlyRetainNum ? count - policy.recentlyRetainNum : 0;
        for (uint32_t i = first; i < count; ++i) reasons[i] |= RETENTION_REASON_RECENT;
    }

    if (extraDropNum > 0) {
        int32_t dropped = 0;
        for (uint32_t i = 0; i < count && dropped < extraDropNum; ++i) {
            if (reasons[i] == 0 || (reasons[i] & RETENTION_REASON_LOCKED) != 0) continue;
            reasons[i] = 0;
            ++dropped;
        }
    }

    tz.restore();
    return 0;
}

}  // namespace dravretention
