// The retention engine: the time order of targets (a key sort and one in-place permutation),
// the period buckets (one local time per target for all five rules), the rules applied to a
// sorted array (decide_retention), and the retention run and batch run around them, which read
// the store, call the caller's functions and log.
#include <syslog.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "retention_private.h"
#include "timezone_check.h"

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

namespace {

// ---- Time order ----

// Below this many targets the keys are sorted by comparison; above it by radix passes.
constexpr uint32_t kRadixThreshold = 256;
constexpr unsigned kDigitBits = 11;
constexpr size_t kDigitValues = size_t{1} << kDigitBits;
constexpr unsigned kMaxPasses = (64 + kDigitBits - 1) / kDigitBits;

// Sorts count keys whose significant bits are the low width bits, least significant digit
// first, alternating between keys and buffer; counts holds kMaxPasses * kDigitValues words.
// Returns the array that holds the sorted keys. A pass whose digit is the same in every key
// changes nothing and is left out.
uint64_t *radix_sort(uint64_t *keys, uint64_t *buffer, uint32_t count, unsigned width,
                     uint32_t *counts) {
    unsigned passes = (width + kDigitBits - 1) / kDigitBits;
    std::fill(counts, counts + passes * kDigitValues, 0u);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t key = keys[i];
        for (unsigned p = 0; p < passes; ++p)
            ++counts[p * kDigitValues + ((key >> (p * kDigitBits)) & (kDigitValues - 1))];
    }
    uint64_t *from = keys;
    uint64_t *to = buffer;
    for (unsigned p = 0; p < passes; ++p) {
        uint32_t *offsets = counts + p * kDigitValues;
        unsigned shift = p * kDigitBits;
        if (offsets[(from[0] >> shift) & (kDigitValues - 1)] == count) continue;
        uint32_t sum = 0;
        for (size_t d = 0; d < kDigitValues; ++d) {
            uint32_t n = offsets[d];
            offsets[d] = sum;
            sum += n;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t key = from[i];
            to[offsets[(key >> shift) & (kDigitValues - 1)]++] = key;
        }
        std::swap(from, to);
    }
    return from;
}

// Moves the records so that position j receives the record that stood at source[j], following
// each cycle of the permutation with one record in hand: the records end in the caller's array
// and no second copy of it is made. Consumes source (every position visited is set to itself).
void permute(RETENTION_TARGET *targets, uint32_t count, uint32_t *source) {
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t from = source[j];
        if (from == j) continue;
        RETENTION_TARGET held;
        std::memcpy(&held, &targets[j], sizeof held);
        uint32_t to = j;
        while (from != j) {
            __builtin_prefetch(&targets[source[from]]);
            std::memcpy(&targets[to], &targets[from], sizeof held);
            source[to] = to;
            to = from;
            from = source[to];
        }
        std::memcpy(&targets[to], &held, sizeof held);
        source[to] = to;
    }
}

bool earlier(const RETENTION_TARGET &a, const RETENTION_TARGET &b) {
    return a.time < b.time;
}

// Sorts (time, index) pairs when the times spread too widely to share a word with the index.
bool sort_wide(RETENTION_TARGET *targets, uint32_t count) {
    struct Key {
        uint64_t time;
        uint32_t index;
    };
    Block<unsigned char> scratch(
        static_cast<unsigned char *>(std::malloc(size_t{count} * (sizeof(Key) + 4))));
    if (!scratch) return false;
    Key *keys = reinterpret_cast<Key *>(scratch.get());
    uint32_t *source = reinterpret_cast<uint32_t *>(scratch.get() + size_t{count} * sizeof(Key));
    for (uint32_t i = 0; i < count; ++i) keys[i] = {targets[i].time, i};
    std::sort(keys, keys + count, [](const Key &a, const Key &b) {
        return a.time != b.time ? a.time < b.time : a.index < b.index;
    });
    for (uint32_t i = 0; i < count; ++i) source[i] = keys[i].index;
    permute(targets, count, source);
    return true;
}

// Sorts one word per target, the time above the low time and the index below it: the keys are
// distinct, and their order is the time order with the listing order among equal times.
bool sort_packed(RETENTION_TARGET *targets, uint32_t count, uint64_t low, unsigned index_bits,
                 unsigned width) {
    bool radix = count > kRadixThreshold;
    size_t words = size_t{count};
    size_t bytes = words * 8 + (radix ? words * 8 + kMaxPasses * kDigitValues * 4 : words * 4);
    Block<unsigned char> scratch(static_cast<unsigned char *>(std::malloc(bytes)));
    if (!scratch && radix) {  // a comparison sort needs less
        radix = false;
        bytes = words * 12;
        scratch.reset(static_cast<unsigned char *>(std::malloc(bytes)));
    }
    if (!scratch) return false;
    uint64_t *keys = reinterpret_cast<uint64_t *>(scratch.get());
    uint64_t *other = keys + words;  // radix buffer, or room for the sources
    for (uint32_t i = 0; i < count; ++i) keys[i] = ((targets[i].time - low) << index_bits) | i;
    uint64_t *sorted = keys;
    if (radix)
        sorted = radix_sort(keys, other, count, width,
                            reinterpret_cast<uint32_t *>(scratch.get() + words * 16));
    else
        std::sort(keys, keys + count);
    // The sources go into whichever array does not hold the sorted keys.
    uint32_t *source = reinterpret_cast<uint32_t *>(sorted == keys ? other : keys);
    const uint64_t index_mask = (uint64_t{1} << index_bits) - 1;
    for (uint32_t i = 0; i < count; ++i) source[i] = static_cast<uint32_t>(sorted[i] & index_mask);
    permute(targets, count, source);
    return true;
}

}  // namespace

void sort_targets(RETENTION_TARGET *targets, uint32_t count) noexcept {
    if (targets == nullptr || count < 2) return;
    uint64_t low = targets[0].time;
    uint64_t high = low;
    bool ordered = true;
    for (uint32_t i = 1; i < count; ++i) {
        uint64_t time = targets[i].time;
        if (time < targets[i - 1].time) ordered = false;
        low = std::min(low, time);
        high = std::max(high, time);
    }
    if (ordered) return;  // a stable sort would move nothing

    auto index_bits = static_cast<unsigned>(std::bit_width(count - 1));
    unsigned width = index_bits + static_cast<unsigned>(std::bit_width(high - low));
    bool done = width <= 64 ? sort_packed(targets, count, low, index_bits, width)
                            : sort_wide(targets, count);
    // Without scratch memory: a stable sort of the records themselves, which merges in place
    // when it cannot have a buffer either.
    if (!done) std::stable_sort(targets, targets + count, earlier);
}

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

int period_starts(const RETENTION_TARGET *targets, uint32_t count, uint8_t periods,
                  uint8_t *starts) noexcept {
    if (targets == nullptr || starts == nullptr) {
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
                 uint32_t *marks, uint32_t *reasons, uint32_t reason) noexcept {
    uint32_t marked = 0;
    for (uint32_t i = count; i-- > 0 && marked < retain;) {
        if ((starts[i] & period) == 0 || (marks[i] & RETAIN_MARK_NEWEST_HOUR) != 0) continue;
        marks[i] |= RETAIN_MARK_PERIOD;
        if (reasons != nullptr) reasons[i] |= reason;
        ++marked;
    }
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
        // Every time up to the newest must have a local time, also when no rule keeps any.
        if (newest > kLatestLocalTime) {
            RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
            return -1;
        }
        struct PeriodRule {
            uint32_t retain;
            uint8_t period;
            uint32_t reason;
        };
        const PeriodRule rules[] = {
            {policy.hourlyRetainNum, PERIOD_START_HOUR, RETAIN_REASON_HOURLY},
            {policy.dailyRetainNum, PERIOD_START_DAY, RETAIN_REASON_DAILY},
            {policy.weeklyRetainNum, PERIOD_START_WEEK, RETAIN_REASON_WEEKLY},
            {policy.monthlyRetainNum, PERIOD_START_MONTH, RETAIN_REASON_MONTHLY},
            {policy.yearlyRetainNum, PERIOD_START_YEAR, RETAIN_REASON_YEARLY},
        };
        uint8_t periods = 0;
        for (const PeriodRule &rule : rules)
            if (rule.retain != 0) periods |= rule.period;
        if (periods != 0) {
            // One local time per target serves all five rules; one byte per target holds
            // where their buckets start. Every conversion comes before the first period mark.
            Block<uint8_t> starts(static_cast<uint8_t *>(std::malloc(count)));
            if (!starts) {
                RETENTION_ERR(CORE_ERR_NO_MEMORY);
                return -1;
            }
            if (period_starts(targets, count, periods, starts.get()) != 0) return -1;
            for (const PeriodRule &rule : rules)
                mark_period(starts.get(), count, rule.period, rule.retain, marks, reasons,
                            rule.reason);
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

// The target's id as a NUL-terminated string: the field itself, or a copy when the field is
// full without a NUL.
class BoundedId {
public:
    explicit BoundedId(const RETENTION_TARGET &target) : text_(target.id) {
        if (strnlen(target.id, kIdSize) == kIdSize) {
            std::memcpy(copy_, target.id, kIdSize);
            copy_[kIdSize] = '\0';
            text_ = copy_;
        }
    }
    BoundedId(const BoundedId &) = delete;
    BoundedId &operator=(const BoundedId &) = delete;
    const char *text() const { return text_; }

private:
    const char *text_;
    char copy_[kIdSize + 1];
};

// Whether syslog lets LOG_DEBUG lines through. It drops the others before formatting them, so
// a run whose target lines would be dropped does not look at the ids to write them.
bool debug_logged() {
    return (setlogmask(0) & LOG_MASK(LOG_DEBUG)) != 0;
}

void log_target(const RETENTION_TARGET &target, const BoundedId &id) {
    RUN_LOG("time:%llu user_lock:%d app_lock:%d id:%s",
            static_cast<unsigned long long>(target.time), target.user_lock == 1 ? 1 : 0,
            target.app_lock == 1 ? 1 : 0, id.text());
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
    const int zone_read = DRAVRETENTIONGetPolicyTimezone(prefix, name, timezone);
    timezone[RETENTION_TZ_BUF_SIZE - 1] = '\0';

    if (policy.policyType == 0) return 0;

    // A zone that could not be read, or that the C library would not read as written (a typo
    // runs in UTC, a path may reach a FIFO), would prune by another calendar than the pair's:
    // the run ends before the listing. No stored zone (1) or an empty one means the caller's.
    if (zone_read == -1) return -1;
    if (timezone[0] != '\0' && check_timezone(timezone) != 0) return -1;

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
    if (debug_logged()) {
        for (uint32_t i = 0; i < count; ++i) {
            const RETENTION_TARGET &target = targets.get()[i];
            log_target(target, BoundedId(target));
        }
    }

    if (count != 0 && decide_retention(policy, timezone, extraDropNum, targets.get(), count,
                                       marks.get(), nullptr) != 0)
        return -1;

    RUN_LOG("Not retained snapshot targets:");
    const bool target_lines = debug_logged();
    for (uint32_t i = 0; i < count; ++i) {
        if (marks.get()[i] != 0) continue;
        const RETENTION_TARGET &target = targets.get()[i];
        const BoundedId id(target);
        if (target_lines) log_target(target, id);
        if (notRetained != nullptr) notRetained(name, &target);
        if (ids != nullptr && DLIBCSzListPush(ids, id.text()) < 0) return -1;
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
