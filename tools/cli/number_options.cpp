// Decimal numbers for the command line. CLI11's own conversion takes C's base prefixes
// ("010" as eight); the validator turns the text into a form that conversion cannot misread.
#include "cli/number_options.h"

#include "support/duration.h"

namespace dravtool {

// Leading zeros add nothing to the value, so they neither count against max nor survive: "010"
// returns "10" and "000" returns "0".
std::optional<std::string> canonical_decimal(const std::string &text, uint64_t max) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before the multiplication, so that the step itself need not overflow to be
        // noticed. With max 255 and value 25, digit 5 gives 250 / 10 = 25 and passes, while digit
        // 6 gives 249 / 10 = 24 and is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return std::to_string(value);
}

// An empty return means success to CLI11, other text is the error. Attach it with transform, as
// the callers do: check would rewrite only a copy.
CLI::Validator decimal_up_to(uint64_t max) {
    return CLI::Validator(
        [max](std::string &value) -> std::string {
            if (auto canonical = canonical_decimal(value, max)) {
                value = *canonical;
                return {};
            }
            return "expected a whole number from 0 to " + std::to_string(max) + ", got \"" + value +
                   "\"";
        },
        "");
}

std::optional<std::string> canonical_decimal_or_hex(const std::string &text, uint64_t max) {
    // A bare "0x" is too short for the hex path and goes to canonical_decimal, which refuses it at
    // the "x".
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return canonical_decimal(text, max);
    uint64_t value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        uint64_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint64_t>(c - 'a') + 10;
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint64_t>(c - 'A') + 10;
        else
            return std::nullopt;
        // The same test in base 16: with max 255, "0xff" passes since 15 is not above 240 / 16 =
        // 15, and a further digit is refused.
        if (value > (max - digit) / 16) return std::nullopt;
        value = value * 16 + digit;
    }
    return std::to_string(value);
}

CLI::Validator decimal_or_hex_up_to(uint64_t max) {
    return CLI::Validator(
        [max](std::string &value) -> std::string {
            if (auto canonical = canonical_decimal_or_hex(value, max)) {
                value = *canonical;
                return {};
            }
            return "expected a whole number from 0 to " + std::to_string(max) +
                   ", in decimal or in hex after 0x (such as 0x5), got \"" + value + "\"";
        },
        "");
}

// Rewrites "1h30m" to "5400", so the bound variable can be a plain integer. On failure
// parse_duration supplies the reason and the typed text is added to it.
CLI::Validator duration_seconds() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            std::string error;
            const auto seconds = parse_duration(value, &error);
            if (!seconds) return error + ", got \"" + value + "\"";
            value = std::to_string(*seconds);
            return {};
        },
        "");
}

}  // namespace dravtool
