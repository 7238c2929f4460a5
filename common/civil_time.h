// The seconds of the clock's units, in the UTC arithmetic of the library's zone reader and of the
// tool's times: no leap seconds, so that every day holds kDay.
#pragma once

#include <cstdint>

namespace drav {

inline constexpr int64_t kMinute = 60;
inline constexpr int64_t kHour = 60 * kMinute;
inline constexpr int64_t kDay = 24 * kHour;
inline constexpr int64_t kWeek = 7 * kDay;

}  // namespace drav
