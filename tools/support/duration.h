// Spans of time as people write them: "15m", "1h30m", "400d", "2w", "1y" (units s, m, h, d, w, y;
// a year is kYearSpan).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "civil_time.h"

namespace dravtool {

// The year of a span ("1y", an age on the pictures' axis): 365 days, a span and not a calendar
// year.
inline constexpr auto kYearSpan = static_cast<uint64_t>(365 * drav::kDay);

// The units in the words of the help and the messages. "m" is minutes, as in the other spans of
// the tool: said each time, since some tools read it as months (a unit this notation lacks).
inline constexpr const char *kDurationUnits = "units s, m, h, d, w, y; m is minutes, not months";

// Seconds of a span such as "1h30m"; nothing, with why in *error, when the text is not one or
// the sum does not fit in 63 bits.
std::optional<uint64_t> parse_duration(const std::string &text, std::string *error);

// The span in its two largest units, for people: "0s", "45m", "2h 15m", "1d 23h", "400d".
std::string format_duration(uint64_t seconds);

// The span to the second, in every unit that is not 0, days the largest: "1d 1s", "12h", "0s".
std::string format_exact_duration(uint64_t seconds);

}  // namespace dravtool
