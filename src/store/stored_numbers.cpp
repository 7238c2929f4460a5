// The readers of the numbers in a stored policy record (stored_numbers.h).
#include "store/stored_numbers.h"

#include <cstdint>

namespace dravretention {

namespace {

// Blanks as the C locale's isspace sees them; the stored text is never locale-dependent.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of c as a digit of base (8, 10 or 16), or -1 when it is none.
int digit_value(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Skips blanks and an optional sign; returns the first character after them.
const char *skip_blanks_and_sign(const char *text, bool *negative) {
    while (is_blank(*text)) ++text;
    *negative = false;
    if (*text == '+' || *text == '-') {
        *negative = *text == '-';
        ++text;
    }
    return text;
}

// Reads the digits of base at text. The magnitude saturates at limit + 1, so a caller can tell
// "beyond limit" from any value within it without a wider type wrapping silently.
uint64_t read_magnitude(const char *text, int base, uint64_t limit) {
    uint64_t magnitude = 0;
    for (int digit; (digit = digit_value(*text, base)) >= 0; ++text) {
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (magnitude > limit) return limit + 1;
    }
    return magnitude;
}

}  // namespace

int32_t read_stored_int32(const char *text) noexcept {
    if (text == nullptr) return 0;
    bool negative = false;
    text = skip_blanks_and_sign(text, &negative);
    // The negative range reaches one further than the positive one.
    const uint64_t limit = negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX};
    const uint64_t magnitude = read_magnitude(text, 10, limit);
    if (magnitude > limit) return negative ? INT32_MIN : INT32_MAX;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
}

uint32_t read_stored_uint32(const char *text) noexcept {
    if (text == nullptr) return 0;
    bool negative = false;
    text = skip_blanks_and_sign(text, &negative);
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digit_value(text[2], 16) >= 0) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;  // "0x" without a hex digit after it reads as this "0"
    }
    const uint64_t magnitude = read_magnitude(text, base, UINT32_MAX);
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? 0U - value : value;
}

}  // namespace dravretention
