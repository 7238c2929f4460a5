// Durations in the tool's own notation: digits followed by a unit, repeated, largest unit first
// or not; no spaces, no signs, no fractions.
#include "support/duration.h"

#include <cstdint>

#include "civil_time.h"

namespace dravtool {

namespace {

struct Unit {
    char letter;
    uint64_t seconds;
};
constexpr Unit kUnits[] = {{'y', kYearSpan},   {'w', drav::kWeek},   {'d', drav::kDay},
                           {'h', drav::kHour}, {'m', drav::kMinute}, {'s', 1}};
constexpr uint64_t kLimit = UINT64_C(1) << 62;  // far beyond any schedule, safe to add to a time

}  // namespace

std::optional<uint64_t> parse_duration(const std::string &text, std::string *error) {
    const std::string usage =
        std::string("expected a span such as 15m, 1h, 1h30m, 1d or 400d (") + kDurationUnits + ")";
    if (text.empty()) {
        *error = usage;
        return std::nullopt;
    }
    uint64_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
        uint64_t number = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            number = number * 10 + static_cast<uint64_t>(text[i] - '0');
            if (number > kLimit) {
                *error = "too long a span";
                return std::nullopt;
            }
            ++i;
            ++digits;
        }
        const Unit *unit = nullptr;
        if (digits != 0 && i < text.size())
            for (const Unit &u : kUnits)
                if (text[i] == u.letter) unit = &u;
        if (unit == nullptr) {
            *error = usage;
            return std::nullopt;
        }
        ++i;
        if (number > (kLimit - total) / unit->seconds) {
            *error = "too long a span";
            return std::nullopt;
        }
        total += number * unit->seconds;
    }
    return total;
}

std::string format_duration(uint64_t seconds) {
    std::string text;
    int parts = 0;
    // Days are the largest unit shown: "45d" reads better than "6w 3d" beside month-long rules,
    // and "400d" than "1y 35d".
    for (const Unit &u : kUnits) {
        if (u.letter == 'w' || u.letter == 'y') continue;
        uint64_t n = seconds / u.seconds;
        if (parts == 0 && n == 0) continue;
        if (n != 0) {
            if (!text.empty()) text += ' ';
            text += std::to_string(n) + u.letter;
        }
        seconds -= n * u.seconds;
        if (++parts == 2) break;
    }
    return text.empty() ? "0s" : text;
}

std::string format_exact_duration(uint64_t seconds) {
    std::string text;
    for (const Unit &u : kUnits) {
        if (u.letter == 'w' || u.letter == 'y' || seconds < u.seconds) continue;
        text += (text.empty() ? "" : " ") + std::to_string(seconds / u.seconds) + u.letter;
        seconds %= u.seconds;
    }
    return text.empty() ? "0s" : text;
}

}  // namespace dravtool
