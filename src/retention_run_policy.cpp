// The retention engine: the time order of targets, local time and the period comparators, the
// bucket marker, the rules applied to a sorted array (decide_retention), and the retention run
// and batch run around them, which read the store, call the caller's functions and log.
#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "retention_private.h"

// Every log line starts with this file's name and the line of the statement that writes it.
#define RUN_LOG(format, ...)                                                 \
    syslog(LOG_DEBUG, "%s:%d " format, ::dravretention::base_name(__FILE__), \
           __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace dravretention {

namespace {

// The largest time the local time conversion accepts: the range of a signed 32-bit time, kept
// whatever the width of time_t so that every platform decides alike.
constexpr uint64_t kLatestLocalTime = 2147483647;

// The newest-hour step keeps targets at most this many seconds older than the newest one.
constexpr uint64_t kNewestHourSpan = 3599;

// A low policyType nibble of 0 means "retain all".
constexpr int32_t kRuleBits = 0xf;

int compare_field(int a, int b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using Block = std::unique_ptr<T, FreeDeleter>;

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

int target_time_order(const void *a, const void *b) noexcept {
    uint64_t ta = static_cast<const RETENTION_TARGET *>(a)->time;
    uint64_t tb = static_cast<const RETENTION_TARGET *>(b)->time;
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

void sort_targets(RETENTION_TARGET *targets, uint32_t count) noexcept {
    if (targets == nullptr || count < 2) return;
    // Stable, so that which of several equal times starts a bucket depends on the listing
    // alone. The merge buffer is taken without throwing; without it the sort runs in place.
    std::stable_sort(targets, targets + count,
                     [](const RETENTION_TARGET &a, const RETENTION_TARGET &b) {
                         return target_time_order(&a, &b) < 0;
                     });
}

int local_time(uint64_t time, struct tm *out) noexcept {
    if (out == nullptr || time > kLatestLocalTime) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    // localtime (not localtime_r) re-reads TZ, which the run may just have switched; its
    // result lives in shared storage, so it is copied at once.
    time_t t = static_cast<time_t>(time);
    const struct tm *local = localtime(&t);
    if (local == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    *out = *local;
    return 0;
}

int year_key(const struct tm *a, const struct tm *b) noexcept {
    return compare_field(a->tm_year, b->tm_year);
}

int month_key(const struct tm *a, const struct tm *b) noexcept {
    int result = year_key(a, b);
    return result != 0 ? result : compare_field(a->tm_mon, b->tm_mon);
}

int day_key(const struct tm *a, const struct tm *b) noexcept {
    int result = month_key(a, b);
    return result != 0 ? result : compare_field(a->tm_mday, b->tm_mday);
}

int hour_key(const struct tm *a, const struct tm *b) noexcept {
    int result = day_key(a, b);
    return result != 0 ? result : compare_field(a->tm_hour, b->tm_hour);
}

struct tm *week_start(struct tm *out, const struct tm *in) noexcept {
    struct tm start = *in;
    mktime(&start);
    start.tm_mday -= in->tm_wday;
    start.tm_hour = 0;
    start.tm_min = 0;
    start.tm_sec = 0;
    // tm_isdst stays that of the given time: in the week in which daylight-saving time begins,
    // a later time's week starts at 23:00 on the Saturday before, and so forms a week of its own.
    mktime(&start);
    *out = start;
    return out;
}

int week_key(const struct tm *a, const struct tm *b) noexcept {
    struct tm start_a;
    struct tm start_b;
    return day_key(week_start(&start_a, a), week_start(&start_b, b));
}

int mark_buckets(const RETENTION_TARGET *targets, uint32_t count, uint32_t retain, uint32_t *marks,
                 PeriodComparator comparator, uint32_t *reasons, uint32_t reason) noexcept {
    if (targets == nullptr || marks == nullptr || comparator == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (count == 0) return 0;
    Block<uint32_t> starts(static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t))));
    if (!starts) {
        RETENTION_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }
    uint32_t *start = starts.get();
    start[0] = 1;

    // Every conversion comes before the first mark, so a failure leaves the marks as they were.
    // Each target is compared with the start of the open bucket, not with its neighbour.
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

    // Newest buckets first; a bucket that starts within the newest hour lies wholly in it and
    // is already kept, so it neither gets a mark here nor counts.
    uint32_t marked = 0;
    for (uint32_t i = count; i-- > 0 && marked < retain;) {
        if (start[i] == 0 || (marks[i] & RETAIN_MARK_NEWEST_HOUR) != 0) continue;
        marks[i] |= RETAIN_MARK_PERIOD;
        if (reasons != nullptr) reasons[i] |= reason;
        ++marked;
    }
    return 0;
}

int decide_retention(const RETENTION_POLICY &policy, const char *timezone, int32_t extraDropNum,
                     const RETENTION_TARGET *targets, uint32_t count, uint32_t *marks,
                     uint32_t *reasons) noexcept {
    if (count == 0) return 0;
    if (targets == nullptr || marks == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::fill(marks, marks + count, 0u);
    if (reasons != nullptr) std::fill(reasons, reasons + count, 0u);
    auto note = [reasons](uint32_t i, uint32_t reason) {
        if (reasons != nullptr) reasons[i] |= reason;
    };

    if ((policy.policyType & kRuleBits) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            marks[i] = RETAIN_MARK_PERIOD;
            note(i, RETAIN_REASON_ALL);
        }
    }

    TzSwitch tz;
    if (tz.engage(timezone) != 0) return -1;

    for (uint32_t i = 0; i < count; ++i) {
        if (targets[i].user_lock == 1 || targets[i].app_lock == 1) {
            marks[i] |= RETAIN_MARK_LOCKED;
            note(i, RETAIN_REASON_LOCKED);
        }
    }

    if ((policy.policyType & RETENTION_TYPE_PERIODIC) != 0) {
        uint64_t newest = targets[count - 1].time;
        for (uint32_t i = 0; i < count; ++i) {
            if (targets[i].time > newest) {  // not sorted oldest first
                RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
                return -1;
            }
            if (newest - targets[i].time <= kNewestHourSpan) {
                marks[i] |= RETAIN_MARK_NEWEST_HOUR;
                note(i, RETAIN_REASON_NEWEST_HOUR);
            }
        }
        struct PeriodRule {
            uint32_t retain;
            PeriodComparator comparator;
            uint32_t reason;
        };
        const PeriodRule rules[] = {
            {policy.hourlyRetainNum, hour_key, RETAIN_REASON_HOURLY},
            {policy.dailyRetainNum, day_key, RETAIN_REASON_DAILY},
            {policy.weeklyRetainNum, week_key, RETAIN_REASON_WEEKLY},
            {policy.monthlyRetainNum, month_key, RETAIN_REASON_MONTHLY},
            {policy.yearlyRetainNum, year_key, RETAIN_REASON_YEARLY},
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
            marks[i] |= RETAIN_MARK_RECENT;
            note(i, RETAIN_REASON_RECENT);
        }
    }

    if (extraDropNum > 0) {
        int32_t dropped = 0;
        for (uint32_t i = 0; i < count && dropped < extraDropNum; ++i) {
            if (marks[i] == 0 || (marks[i] & RETAIN_MARK_LOCKED) != 0) continue;
            marks[i] = 0;
            note(i, RETAIN_REASON_DROPPED);
            ++dropped;
        }
    }

    tz.restore();
    return 0;
}

namespace {

// An id fills at most its field; one without a NUL is read no further than the field's end.
constexpr size_t kIdSize = sizeof(RETENTION_TARGET::id);

void log_target(const RETENTION_TARGET &target) {
    RUN_LOG("time:%llu user_lock:%d app_lock:%d id:%.256s",
            static_cast<unsigned long long>(target.time), target.user_lock == 1 ? 1 : 0,
            target.app_lock == 1 ? 1 : 0, target.id);
}
static_assert(kIdSize == 256, "the log format bounds the id to its field");

int push_id(SZLIST **ids, const RETENTION_TARGET &target) {
    char id[kIdSize + 1];
    size_t length = strnlen(target.id, kIdSize);
    std::memcpy(id, target.id, length);
    id[length] = '\0';
    return DLIBCSzListPush(ids, id);
}

// Everything between the Start line and the End line; the target array and the marks are
// freed before the caller writes the End line.
int run_policy(const char *prefix, const char *name, RETENTION_LIST_TARGETS_FN listTargets,
               RETENTION_NOT_RETAINED_FN notRetained, SZLIST **ids) {
    RETENTION_POLICY policy{};
    int result = DRAVRETENTIONGetPolicyInfo(prefix, name, &policy);
    if (result == 1) return 0;
    if (result != 0) return -1;

    char timezone[RETENTION_TZ_BUF_SIZE] = {};
    DRAVRETENTIONGetPolicyTimezone(prefix, name, timezone);
    timezone[RETENTION_TZ_BUF_SIZE - 1] = '\0';

    if (policy.policyType == 0) return 0;

    RETENTION_TARGET *listed = nullptr;
    uint32_t count = 0;
    int32_t extraDropNum = 0;
    result = listTargets(name, &listed, &count, &extraDropNum);
    Block<RETENTION_TARGET> targets(listed);
    if (result != 0) return -1;

    Block<uint32_t> marks;
    if (count != 0) {
        marks.reset(static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t))));
        if (!marks) {
            RETENTION_ERR(CORE_ERR_NO_MEMORY);
            return -1;
        }
    }

    // A null array is refused; with targets promised it is refused before the sort, with none
    // after the (empty) sorted listing.
    if (!targets && count != 0) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    sort_targets(targets.get(), count);
    RUN_LOG("Sorted snapshot targets:");
    if (!targets) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) log_target(targets.get()[i]);

    if (count != 0 && decide_retention(policy, timezone, extraDropNum, targets.get(), count,
                                       marks.get(), nullptr) != 0)
        return -1;

    RUN_LOG("Not retained snapshot targets:");
    for (uint32_t i = 0; i < count; ++i) {
        if (marks.get()[i] != 0) continue;
        const RETENTION_TARGET &target = targets.get()[i];
        log_target(target);
        if (notRetained != nullptr) notRetained(name, &target);
        if (ids != nullptr && push_id(ids, target) < 0) return -1;
    }
    return 0;
}

const char *shown(const char *text) {
    return text != nullptr ? text : "(null)";
}

}  // namespace

}  // namespace dravretention

using namespace dravretention;

extern "C" int DRAVRETENTIONRunPolicy(const char *prefix, const char *name,
                                      RETENTION_LIST_TARGETS_FN listTargets,
                                      RETENTION_NOT_RETAINED_FN notRetained,
                                      SZLIST **ids) noexcept {
    if (prefix == nullptr || name == nullptr || listTargets == nullptr ||
        (ids != nullptr && *ids == nullptr)) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        RUN_LOG("End retention of prefix = %s, name = %s", shown(prefix), shown(name));
        return -1;
    }
    RUN_LOG("Start retention of prefix = %s, name = %s", prefix, name);
    int result = run_policy(prefix, name, listTargets, notRetained, ids);
    RUN_LOG("End retention of prefix = %s, name = %s", prefix, name);
    return result;
}

extern "C" int DRAVRETENTIONRunPoliciesByIds(const char *prefix, const SZLIST *names,
                                             RETENTION_LIST_TARGETS_FN listTargets,
                                             RETENTION_NOT_RETAINED_FN notRetained,
                                             SZLIST ***idLists) noexcept {
    if (prefix == nullptr || names == nullptr || listTargets == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The count is read again before every run.
    for (int32_t i = 0; i < names->count; ++i) {
        SZLIST **ids = idLists != nullptr ? idLists[i] : nullptr;
        if (DRAVRETENTIONRunPolicy(prefix, DLIBCSzListGet(names, i), listTargets, notRetained,
                                   ids) != 0)
            return -1;
    }
    return 0;
}
