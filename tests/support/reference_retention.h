// The straightforward retention decision, kept in the tests as the reference that the library's
// engine must match for every input: each period rule converts every target with localtime,
// compares it with the open bucket's start, and the week key normalises two week starts with
// mktime on every comparison. Slow on purpose; written for plainness. Self-contained: only the
// public headers and the standard library. The tests and the fuzzer compare the engine with it.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "dravcore.h"
#include "dravretention.h"

namespace drav::reference {

// The mark words and reasons, with the values the library uses.
inline constexpr uint32_t kMarkPeriod = 0x0001;
inline constexpr uint32_t kMarkLocked = 0x0002;
inline constexpr uint32_t kMarkRecent = 0x0004;
inline constexpr uint32_t kMarkWithin = 0x0008;
inline constexpr uint32_t kMarkNewestHour = 0x8000;

inline constexpr uint32_t kReasonHourly = 0x0001;
inline constexpr uint32_t kReasonDaily = 0x0002;
inline constexpr uint32_t kReasonWeekly = 0x0004;
inline constexpr uint32_t kReasonMonthly = 0x0008;
inline constexpr uint32_t kReasonYearly = 0x0010;
inline constexpr uint32_t kReasonRecent = 0x0020;
inline constexpr uint32_t kReasonLocked = 0x0040;
inline constexpr uint32_t kReasonNewestHour = 0x0080;
inline constexpr uint32_t kReasonAll = 0x0100;
inline constexpr uint32_t kReasonWithin = 0x0200;
inline constexpr uint32_t kReasonDropped = 0x80000000;  // the reference's own, never the library's

inline constexpr uint64_t kLatestLocalTime = 2147483647;
inline constexpr uint64_t kNewestHourSpan = 3599;

inline void record(int code) {
    DLIBCErrSetEx(code, "reference_retention.h", __LINE__);
}

// qsort-style time order: -1, 0 or 1 by unsigned time.
inline int target_time_order(const void *a, const void *b) {
    uint64_t ta = static_cast<const RETENTION_TARGET *>(a)->time;
    uint64_t tb = static_cast<const RETENTION_TARGET *>(b)->time;
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

// Oldest first; equal times keep the order in which they stand.
inline void sort_targets(RETENTION_TARGET *targets, uint32_t count) {
    if (targets == nullptr || count < 2) return;
    std::stable_sort(targets, targets + count,
                     [](const RETENTION_TARGET &a, const RETENTION_TARGET &b) {
                         return target_time_order(&a, &b) < 0;
                     });
}

// localtime re-reads TZ on every call; its shared result is copied at once.
inline int local_time(uint64_t time, struct tm *out) {
    if (out == nullptr || time > kLatestLocalTime) {
        record(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    time_t t = static_cast<time_t>(time);
    const struct tm *local = localtime(&t);
    if (local == nullptr) {
        record(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    *out = *local;
    return 0;
}

inline int compare_field(int a, int b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}
inline int year_key(const struct tm *a, const struct tm *b) {
    return compare_field(a->tm_year, b->tm_year);
}
inline int month_key(const struct tm *a, const struct tm *b) {
    int result = year_key(a, b);
    return result != 0 ? result : compare_field(a->tm_mon, b->tm_mon);
}
inline int day_key(const struct tm *a, const struct tm *b) {
    int result = month_key(a, b);
    return result != 0 ? result : compare_field(a->tm_mday, b->tm_mday);
}
inline int hour_key(const struct tm *a, const struct tm *b) {
    int result = day_key(a, b);
    return result != 0 ? result : compare_field(a->tm_hour, b->tm_hour);
}

// Sunday 00:00:00 of the week of in: normalise a copy, step back by the weekday, clear the
// clock and normalise again, keeping the daylight-saving flag of in (so in the week in which
// daylight-saving time begins a later time's week starts at 23:00 on the Saturday before).
inline struct tm *week_start(struct tm *out, const struct tm *in) {
    struct tm start = *in;
    mktime(&start);
    start.tm_mday -= in->tm_wday;
    start.tm_hour = 0;
    start.tm_min = 0;
    start.tm_sec = 0;
    mktime(&start);
    *out = start;
    return out;
}

inline int week_key(const struct tm *a, const struct tm *b) {
    struct tm start_a;
    struct tm start_b;
    return day_key(week_start(&start_a, a), week_start(&start_b, b));
}

using PeriodComparator = int (*)(const struct tm *, const struct tm *);

// Marks the starts of the newest buckets, at most retain of them, passing over (and not
// counting) starts that carry the newest-hour mark. Every conversion comes before the first
// mark; -1 leaves the marks untouched.
inline int mark_buckets(const RETENTION_TARGET *targets, uint32_t count, uint32_t retain,
                        uint32_t *marks, PeriodComparator comparator, uint32_t *reasons = nullptr,
                        uint32_t reason = 0) {
    if (targets == nullptr || marks == nullptr || comparator == nullptr) {
        record(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (count == 0) return 0;
    std::vector<uint32_t> start(count, 0);
    start[0] = 1;
    struct tm reference;
    if (local_time(targets[0].time, &reference) != 0) return -1;
    for (uint32_t i = 1; i < count; ++i) {
        struct tm current;
        if (local_time(targets[i].time, &current) != 0) return -1;
        if (comparator(&reference, &current) != 0) {
            start[i] = 1;
            reference = current;
        }
    }
    uint32_t marked = 0;
    for (uint32_t i = count; i-- > 0 && marked < retain;) {
        if (start[i] == 0 || (marks[i] & kMarkNewestHour) != 0) continue;
        marks[i] |= kMarkPeriod;
        if (reasons != nullptr) reasons[i] |= reason;
        ++marked;
    }
    return 0;
}

// Sets TZ to a zone and gives the caller's value back (or removes TZ again). Kept apart from
// the library's drav::TzSwitch on purpose: the oracle shares no code with what it checks.
class TzSwitch {
public:
    TzSwitch() = default;
    TzSwitch(const TzSwitch &) = delete;
    TzSwitch &operator=(const TzSwitch &) = delete;
    ~TzSwitch() { restore(); }

    int engage(const char *zone) {
        const char *current = getenv("TZ");
        if (current != nullptr) {
            was_set_ = true;
            saved_ = current;
        }
        if (zone == nullptr || zone[0] == '\0') return 0;
        setenv("TZ", zone, 1);
        changed_ = true;
        tzset();
        return 0;
    }

    void restore() {
        if (!changed_) return;
        if (was_set_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        changed_ = false;
        tzset();
    }

private:
    std::string saved_;
    bool was_set_ = false;
    bool changed_ = false;
};

// The rules over targets sorted oldest first, with the library's arguments, marks, reasons,
// results and error codes. keepWithin: the within rule's seconds, 0 for none.
inline int decide_retention(const RETENTION_POLICY &policy, const char *timezone,
                            int32_t extraDropNum, const RETENTION_TARGET *targets, uint32_t count,
                            uint32_t *marks, uint32_t *reasons, uint64_t keepWithin = 0) {
    if (count == 0) return 0;
    if (targets == nullptr || marks == nullptr) {
        record(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::fill(marks, marks + count, 0u);
    if (reasons != nullptr) std::fill(reasons, reasons + count, 0u);
    auto note = [reasons](uint32_t i, uint32_t reason) {
        if (reasons != nullptr) reasons[i] |= reason;
    };

    if ((policy.policyType & 0xf) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            marks[i] = kMarkPeriod;
            note(i, kReasonAll);
        }
    }

    TzSwitch tz;
    if (tz.engage(timezone) != 0) return -1;

    for (uint32_t i = 0; i < count; ++i) {
        if (targets[i].user_lock == 1 || targets[i].app_lock == 1) {
            marks[i] |= kMarkLocked;
            note(i, kReasonLocked);
        }
    }

    if ((policy.policyType & RETENTION_TYPE_PERIODIC) != 0) {
        uint64_t newest = targets[count - 1].time;
        for (uint32_t i = 0; i < count; ++i) {
            if (targets[i].time > newest) {
                record(CORE_ERR_BAD_ARGUMENT);
                return -1;
            }
            if (newest - targets[i].time <= kNewestHourSpan) {
                marks[i] |= kMarkNewestHour;
                note(i, kReasonNewestHour);
            }
        }
        struct PeriodRule {
            uint32_t retain;
            PeriodComparator comparator;
            uint32_t reason;
        };
        const PeriodRule rules[] = {
            {policy.hourlyRetainNum, hour_key, kReasonHourly},
            {policy.dailyRetainNum, day_key, kReasonDaily},
            {policy.weeklyRetainNum, week_key, kReasonWeekly},
            {policy.monthlyRetainNum, month_key, kReasonMonthly},
            {policy.yearlyRetainNum, year_key, kReasonYearly},
        };
        for (const PeriodRule &rule : rules) {
            if (mark_buckets(targets, count, rule.retain, marks, rule.comparator, reasons,
                             rule.reason) != 0)
                return -1;
        }
    }

    if ((policy.policyType & RETENTION_TYPE_RECENT) != 0 && policy.recentlyRetainNum != 0) {
        uint32_t first = count > policy.recentlyRetainNum ? count - policy.recentlyRetainNum : 0;
        for (uint32_t i = first; i < count; ++i) {
            marks[i] |= kMarkRecent;
            note(i, kReasonRecent);
        }
    }

    // Within: every target whose age before the newest is less than keepWithin, whatever the
    // policy type; the drop passes it over as a locked one.
    if (keepWithin > 0) {
        uint64_t newest = targets[count - 1].time;
        for (uint32_t i = 0; i < count; ++i) {
            if (targets[i].time <= newest && newest - targets[i].time < keepWithin) {
                marks[i] |= kMarkWithin;
                note(i, kReasonWithin);
            }
        }
    }

    if (extraDropNum > 0) {
        int32_t dropped = 0;
        for (uint32_t i = 0; i < count && dropped < extraDropNum; ++i) {
            if (marks[i] == 0 || (marks[i] & (kMarkLocked | kMarkWithin)) != 0) continue;
            marks[i] = 0;
            note(i, kReasonDropped);
            ++dropped;
        }
    }

    tz.restore();
    return 0;
}

// The whole decision for targets in the caller's order, as a retention run makes it once the
// policy's type is not 0: the order after the sort (caller's indexes, oldest first) and which
// of them are retained, by position in that order. ok is false when the rules fail.
struct Verdict {
    bool ok = false;
    std::vector<uint32_t> order;
    std::vector<bool> retained;
};

inline Verdict decide(const RETENTION_POLICY &policy, const std::string &zone, int32_t extraDrop,
                      const std::vector<RETENTION_TARGET> &targets, uint64_t keepWithin = 0) {
    Verdict v;
    const auto count = static_cast<uint32_t>(targets.size());
    v.order.resize(count);
    std::iota(v.order.begin(), v.order.end(), 0u);
    std::stable_sort(v.order.begin(), v.order.end(),
                     [&](uint32_t a, uint32_t b) { return targets[a].time < targets[b].time; });
    std::vector<RETENTION_TARGET> sorted(count);
    for (uint32_t i = 0; i < count; ++i) sorted[i] = targets[v.order[i]];
    std::vector<uint32_t> marks(count, 0);
    v.ok = decide_retention(policy, zone.c_str(), extraDrop, sorted.data(), count, marks.data(),
                            nullptr, keepWithin) == 0;
    v.retained.resize(count);
    for (uint32_t i = 0; i < count; ++i) v.retained[i] = marks[i] != 0;
    return v;
}

}  // namespace drav::reference
