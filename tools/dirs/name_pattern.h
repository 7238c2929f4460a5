// The names of dated backup directories: a pattern such as "%Y-%m-%dT%H:%M" or "daily.%Y%m%d",
// what it may hold, and the time that a name matching it stands for.
//
// A pattern is literal text and conversions. Literal text matches itself, byte for byte. The
// conversions match ASCII digits of a fixed width (as strftime writes them, zero-padded):
//   %Y year (4 digits)   %m month (01-12)   %d day (01-31)   %j day of the year (001-366)
//   %H hour (00-23)      %M minute (00-59)  %S second (00-59)
//   %s seconds since 1970-01-01T00:00:00Z (1 to 20 digits)
//   %z the name's offset from UTC, +hhmm or -hhmm   %:z the same as +hh:mm or -hh:mm
//   %F is %Y-%m-%d, %T is %H:%M:%S, and %% is a literal %.
// Each conversion appears at most once. A pattern holds %s (and then no other conversion), or
// %Y followed in significance by each finer field down to the finest it uses: %m then %d (or
// %j in their place), then %H, %M and %S; the fields left out are the first of their range
// (01 for the month and day, 00 for the rest). Without %s or %z, the names are local times in
// a zone that the caller gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravtool {

// What a name that matches gives, before any zone applies.
struct NameFields {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int yday = 0;                       // 1-366 when the pattern has %j, else 0
    std::optional<uint64_t> epoch;      // %s
    std::optional<int> offset_seconds;  // %z: east of UTC
};

class NamePattern {
public:
    // The pattern of text; nothing, with why in *error, when text is no pattern.
    static std::optional<NamePattern> parse(const std::string &text, std::string *error);

    const std::string &text() const { return text_; }
    // Whether its names are local times that need a zone (no %s and no %z).
    bool needs_zone() const { return needs_zone_; }

    // The fields of name; nothing, with why in *why, when it does not match or names no date
    // ("13 is no month").
    std::optional<NameFields> match(std::string_view name, std::string *why) const;

private:
    struct Token {
        char conversion;  // 0 for literal text; 'z' for %z, 'Z' for %:z
        std::string literal;
    };
    std::string text_;
    std::vector<Token> tokens_;
    bool needs_zone_ = true;

    bool match_from(size_t token, std::string_view rest, NameFields &fields) const;
};

// The time of fields in seconds since the epoch: local times under the TZ in force (the caller
// sets the names' zone), a time that the clocks skipped refused, and of a time that they
// passed twice the earlier. Nothing, with why in *why, for a time before 1970 or past 9999.
std::optional<uint64_t> name_time(const NameFields &fields, std::string *why);

}  // namespace dravtool
