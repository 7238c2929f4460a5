// A second reference of the retention decision, written from the rules alone and shaped
// unlike the engine: every rule is its own loop over a vector of booleans, buckets are found
// by comparing key tuples, and local time comes straight from localtime/mktime. The fuzzer
// holds the engine to it as well as to reference_retention.h. Self-contained: only the public
// header and the standard library.
#pragma once

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "dravretention.h"

namespace drav::reference::plain {

struct Verdict {
    bool ok = false;              // false: the decision fails (a period rule met a bad time)
    std::vector<uint32_t> order;  // caller's indexes, oldest first (stable for equal times)
    std::vector<bool> retained;   // by position in order
};

namespace detail {

using Key = std::array<int, 4>;

inline Key hour_key(const struct tm &t) {
    return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour};
}
inline Key day_key(const struct tm &t) {
    return {t.tm_year, t.tm_mon, t.tm_mday, 0};
}
inline Key month_key(const struct tm &t) {
    return {t.tm_year, t.tm_mon, 0, 0};
}
inline Key year_key(const struct tm &t) {
    return {t.tm_year, 0, 0, 0};
}

// Sunday 00:00:00 of the week of t, computed as a person would with mktime: normalise, step
// back by the weekday, clear the clock, normalise again. The daylight-saving flag of t is
// kept, so in the week in which daylight-saving time begins a later time's week starts at
// 23:00 on the Saturday before.
inline Key week_key(const struct tm &t) {
    struct tm start = t;
    mktime(&start);
    start.tm_mday -= t.tm_wday;
    start.tm_hour = 0;
    start.tm_min = 0;
    start.tm_sec = 0;
    mktime(&start);
    return day_key(start);
}

// Sets TZ for the lifetime of the object when zone is not empty; puts the caller's back.
class ZoneScope {
public:
    explicit ZoneScope(const std::string &zone) {
        if (zone.c_str()[0] == '\0') return;  // the zone as the library gets it: a C string
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
        changed_ = true;
    }
    ~ZoneScope() {
        if (!changed_) return;
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope &) = delete;
    ZoneScope &operator=(const ZoneScope &) = delete;

private:
    bool changed_ = false;
    bool had_ = false;
    std::string old_;
};

}  // namespace detail

// The decision for targets in the caller's order under policy, zone and extra drop, as the
// retention run makes it once the policy's type is not 0.
inline Verdict decide(const RETENTION_POLICY &policy, const std::string &zone, int32_t extraDrop,
                      const std::vector<RETENTION_TARGET> &targets) {
    Verdict v;
    const size_t n = targets.size();
    v.order.resize(n);
    std::iota(v.order.begin(), v.order.end(), 0u);
    std::stable_sort(v.order.begin(), v.order.end(),
                     [&](uint32_t a, uint32_t b) { return targets[a].time < targets[b].time; });
    v.retained.assign(n, false);
    if (n == 0) {
        v.ok = true;
        return v;
    }
    auto at = [&](size_t pos) -> const RETENTION_TARGET & { return targets[v.order[pos]]; };

    std::vector<bool> locked(n);
    for (size_t i = 0; i < n; ++i) locked[i] = at(i).user_lock == 1 || at(i).app_lock == 1;

    // No rule bit among the four lowest: keep everything.
    if ((policy.policyType & 0xf) == 0) v.retained.assign(n, true);

    if (policy.policyType & RETENTION_TYPE_PERIODIC) {
        detail::ZoneScope scope(zone);
        const uint64_t newest = at(n - 1).time;
        std::vector<bool> newest_hour(n);
        for (size_t i = 0; i < n; ++i) newest_hour[i] = newest - at(i).time < 3600;

        std::vector<struct tm> local(n);
        for (size_t i = 0; i < n; ++i) {
            if (at(i).time > 2147483647u) return v;  // not ok
            time_t t = static_cast<time_t>(at(i).time);
            local[i] = *localtime(&t);
        }

        using KeyFn = detail::Key (*)(const struct tm &);
        const std::pair<uint32_t, KeyFn> rules[] = {
            {policy.hourlyRetainNum, detail::hour_key},
            {policy.dailyRetainNum, detail::day_key},
            {policy.weeklyRetainNum, detail::week_key},
            {policy.monthlyRetainNum, detail::month_key},
            {policy.yearlyRetainNum, detail::year_key},
        };
        for (const auto &[count, key] : rules) {
            // A bucket runs on while its targets have the key of its first target.
            std::vector<size_t> starts;
            for (size_t i = 0; i < n; ++i)
                if (starts.empty() || key(local[i]) != key(local[starts.back()]))
                    starts.push_back(i);
            // Newest buckets first; one that starts within the newest hour does not count.
            uint32_t taken = 0;
            for (size_t s = starts.size(); s-- > 0 && taken < count;) {
                if (newest_hour[starts[s]]) continue;
                v.retained[starts[s]] = true;
                ++taken;
            }
        }
        for (size_t i = 0; i < n; ++i)
            if (newest_hour[i]) v.retained[i] = true;
    }

    if ((policy.policyType & RETENTION_TYPE_RECENT) && policy.recentlyRetainNum != 0) {
        size_t keep = std::min<size_t>(n, policy.recentlyRetainNum);
        for (size_t i = n - keep; i < n; ++i) v.retained[i] = true;
    }

    for (size_t i = 0; i < n; ++i)
        if (locked[i]) v.retained[i] = true;

    int32_t dropped = 0;
    for (size_t i = 0; i < n && dropped < extraDrop; ++i) {
        if (!v.retained[i] || locked[i]) continue;
        v.retained[i] = false;
        ++dropped;
    }
    v.ok = true;
    return v;
}

}  // namespace drav::reference::plain
