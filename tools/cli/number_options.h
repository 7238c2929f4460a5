// Numeric options of the command line: decimal whole numbers, so that "010" is ten and "0x10"
// is refused (but for sets of bits, taken in hex after 0x too), and spans of time as seconds,
// with one message form for every option.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace dravtool {

// The text of a decimal whole number from 0 to max, without leading zeros; nothing when the
// text is anything else (a sign, a base prefix, spaces, an empty text, a larger number).
std::optional<std::string> canonical_decimal(const std::string &text, uint64_t max);

// Checks an option's value as canonical_decimal does and hands CLI11 the canonical text;
// otherwise the option fails with "--daily: expected a whole number from 0 to 4294967295,
// got "-3"".
CLI::Validator decimal_up_to(uint64_t max);

// The text of a whole number from 0 to max in decimal (as canonical_decimal) or in hex after
// 0x or 0X, as canonical decimal; nothing otherwise.
std::optional<std::string> canonical_decimal_or_hex(const std::string &text, uint64_t max);

// As decimal_up_to, also taking hex after 0x (for sets of bits, which the help shows in hex);
// otherwise "--policy-type: expected a whole number from 0 to 2147483647, in decimal or in hex
// after 0x (such as 0x5), got "0xg"".
CLI::Validator decimal_or_hex_up_to(uint64_t max);

// Checks an option's value as a span in the tool's words (support/duration.h: "2d", "1h30m")
// and hands CLI11 its seconds in decimal; otherwise the option fails with "--keep-within:
// expected a span such as 15m, ..., got "2x"".
CLI::Validator duration_seconds();

}  // namespace dravtool
