// The retention engine: a policy's rules applied to targets in time order, one reason word per
// target (RETENTION_REASON_* of dravretention.h; 0: not retained). No store, no lock, no log.
// The retention run and the public plan both decide through decide_retention.
#pragma once

#include <cstdint>

#include "dravretention.h"
#include "engine/retention_sort.h"
#include "policy_fields.h"

namespace dravretention {

class Zone;

// Targets in time order, read only: the array itself when it is sorted (order null), or the
// array and the indexes of its targets in time order (the plan, which moves nothing).
struct TimeOrdered {
    TimeOrdered(const RETENTION_TARGET *targets_, const uint32_t *order_ = nullptr)
        : targets(targets_), order(order_) {}
    const RETENTION_TARGET &operator[](uint32_t i) const {
        return targets[order != nullptr ? order[i] : i];
    }
    uint64_t time(uint32_t i) const { return (*this)[i].time; }
    bool locked(uint32_t i) const { return (*this)[i].user_lock == 1 || (*this)[i].app_lock == 1; }
    const RETENTION_TARGET *targets;
    const uint32_t *order;
};

// Applies a policy's rules to targets oldest first: retain-all, locked, newest hour, the
// period rules, recent, within (keep_within above 0: the targets less than keep_within seconds
// older than the newest, whatever the policy type), then the drop of extraDropNum retained
// targets that are neither locked nor within, oldest first (a dropped target's word becomes
// 0). reasons (count words, position i for the i-th oldest)
// is cleared first. A timezone neither null nor empty is read as the zone check reads it
// (load_zone: a refused one fails with CORE_ERR_BAD_ARGUMENT), local times are computed in it,
// and it is set as TZ for the rules and the caller's TZ restored (or removed again) before the
// call returns; null or empty: the caller's local time. A count of 0 decides nothing and
// touches no TZ. Returns 0, or -1 with an error code recorded (reasons then
// unspecified): CORE_ERR_BAD_ARGUMENT for null arrays, targets out of order or a time above
// 2147483647 under the periodic bit; CORE_ERR_NO_MEMORY when the caller's TZ cannot be kept
// (TZ is then left unchanged) or a scratch array cannot be had.
int decide_retention(const RETENTION_POLICY &policy, const char *timezone, int32_t extraDropNum,
                     TimeOrdered targets, uint32_t count, uint32_t *reasons,
                     uint64_t keep_within = 0) noexcept;

// The same with the zone already read (load_zone of zone_cache.h): local times come from
// zone, or from the C library in the caller's TZ when zone is null. tz_switch, when not null,
// is set as TZ while the rules run (the retention run's switch); null leaves the environment
// untouched, which lets any number of threads decide at once in zones of their own. Without
// reads_environment (the plan) the C library's local time reads nothing of the environment once
// the process has started a thread, as the plan promises: another thread may be changing it.
int decide_retention(const RETENTION_POLICY &policy, const Zone *zone, const char *tz_switch,
                     int32_t extraDropNum, TimeOrdered targets, uint32_t count, uint32_t *reasons,
                     uint64_t keep_within = 0, bool reads_environment = true) noexcept;

// The plan's decision over its sort keys (retention_sort.h): as above, with no TZ switch and
// without reads_environment, the words in time order into words (count of them, scratch), then
// each into reasons at its target's listing index. reasons is written only on success.
int decide_retention(const RETENTION_POLICY &policy, const Zone *zone, int32_t extraDropNum,
                     TimeKeys targets, uint32_t count, uint32_t *words, uint32_t *reasons,
                     uint64_t keep_within = 0) noexcept;

// Whether deciding by policy converts times to local time: a period rule with a count.
bool converts_local_time(const RETENTION_POLICY &policy) noexcept;

// ---- The pieces behind decide_retention, reachable by the unit tests ----
// The bits of a target's period-start byte: set where a bucket of that period starts (the
// first target, and every target whose local hour, day, week, month or year differs from that
// of the target before it). The bits are the periods of the count table (policy_fields.h).
inline constexpr uint8_t PERIOD_START_HOUR = drav::kPeriodHour;
inline constexpr uint8_t PERIOD_START_DAY = drav::kPeriodDay;
inline constexpr uint8_t PERIOD_START_WEEK = drav::kPeriodWeek;
inline constexpr uint8_t PERIOD_START_MONTH = drav::kPeriodMonth;
inline constexpr uint8_t PERIOD_START_YEAR = drav::kPeriodYear;
// Converts each target to local time once (in the TZ now in force, read once with tzset) and
// writes into starts (count bytes) the start bits of the periods asked for; the other bits
// stay 0. A week is keyed by the date of its Sunday 00:00:00 as mktime normalises it under the
// target's own daylight-saving flag, so in the week in which daylight-saving time begins the
// later targets start a week of their own. Returns 0, or -1 with CORE_ERR_BAD_ARGUMENT for a
// null array or a time above 2147483647.
int period_starts(TimeOrdered targets, uint32_t count, uint8_t periods, uint8_t *starts) noexcept;
// The same in zone, with mktime's week start as glibc computes it in that zone.
int period_starts(const Zone &zone, TimeOrdered targets, uint32_t count, uint8_t periods,
                  uint8_t *starts) noexcept;
// One rule of the bucket marks: the start bit of its period, how many starts it keeps, the
// reason it gives them.
struct PeriodMark {
    uint8_t period = 0;
    uint32_t retain = 0;
    uint32_t reason = 0;
};
inline constexpr size_t kMaxPeriodMarks = 8;  // more than the count table's period rules
static_assert(drav::kCountFieldCount <= kMaxPeriodMarks);
// ORs each rule's reason into the newest bucket starts of its period (the bit period of
// starts), at most retain of them, passing over (and not counting) starts whose word holds
// RETENTION_REASON_NEWEST_HOUR: one walk from the newest target for all n rules (at most
// kMaxPeriodMarks), which ends once each has its count.
void mark_periods(const uint8_t *starts, uint32_t count, const PeriodMark *rules, size_t n,
                  uint32_t *reasons) noexcept;

}  // namespace dravretention
