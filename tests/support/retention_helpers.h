// What the retention tests share: targets made in one line, the fixed POSIX zones they decide
// in, a policy to store, and the caller's TZ set and read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "dravretention.h"

namespace drav::test {

inline constexpr const char *kUtc = "UTC0";
inline constexpr const char *kEastern = "EST5EDT,M3.2.0,M11.1.0";

// Periodic, every count 1: for tests that need some valid policy, whatever it keeps.
inline constexpr RETENTION_POLICY kOnesPolicy{.policyType = RETENTION_TYPE_PERIODIC,
                                              .hourlyRetainNum = 1,
                                              .dailyRetainNum = 1,
                                              .weeklyRetainNum = 1,
                                              .monthlyRetainNum = 1,
                                              .yearlyRetainNum = 1,
                                              .recentlyRetainNum = 1};

// Both rules on, every count set and each one different: a policy whose every field shows
// when it comes back in the wrong place.
inline constexpr RETENTION_POLICY kFullPolicy{
    .policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
    .hourlyRetainNum = 24,
    .dailyRetainNum = 7,
    .weeklyRetainNum = 4,
    .monthlyRetainNum = 12,
    .yearlyRetainNum = 2,
    .recentlyRetainNum = 10};

// Sets the caller's TZ (null removes it) and makes local time follow it.
inline void set_caller_tz(const char *tz) {
    if (tz != nullptr)
        setenv("TZ", tz, 1);
    else
        unsetenv("TZ");
    tzset();
}

// The caller's TZ, nothing when it is unset.
inline std::optional<std::string> current_tz() {
    const char *tz = std::getenv("TZ");
    return tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
}

// A target; caller_data carries a marker that a run must hand back unchanged.
inline RETENTION_TARGET target(const std::string &id, uint64_t time, int32_t user_lock = 0,
                               int32_t app_lock = 0, uint64_t caller_data = 0x1122334455667788ULL) {
    RETENTION_TARGET t{};
    std::snprintf(t.id, sizeof t.id, "%s", id.c_str());
    t.time = time;
    t.user_lock = user_lock;
    t.app_lock = app_lock;
    t.caller_data = caller_data;
    return t;
}

}  // namespace drav::test
