// The pattern language of dated directory names (name_pattern.h): its parse, the match of a
// name, and the time of what matched. Only %s has no fixed width, so the match tries its widths
// from the longest down and nothing else ever backtracks.
#include "dirs/name_pattern.h"

#include <cstring>
#include <ctime>

#include "civil_time.h"

namespace dravtool {

namespace {

// The conversion letters and what each needs before it: the field of next coarser
// significance (0: none).
struct Conversion {
    char letter;
    const char *meaning;
    int width;       // digits; 0 for %s and the offsets
    char needs;      // the coarser field it refines
    char needs_alt;  // or this one
};
constexpr Conversion kConversions[] = {
    {'Y', "the year", 4, 0, 0},           {'m', "the month", 2, 'Y', 0},
    {'d', "the day", 2, 'm', 0},          {'j', "the day of the year", 3, 'Y', 0},
    {'H', "the hour", 2, 'd', 'j'},       {'M', "the minute", 2, 'H', 0},
    {'S', "the second", 2, 'M', 0},       {'s', "seconds since the epoch", 0, 0, 0},
    {'z', "the offset (+hhmm)", 0, 0, 0}, {'Z', "the offset (+hh:mm)", 0, 0, 0},
};

const Conversion *conversion(char letter) {
    for (const Conversion &c : kConversions)
        if (c.letter == letter) return &c;
    return nullptr;
}

std::string spelled(char letter) {
    return letter == 'Z' ? "%:z" : std::string("%") + letter;
}

bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

int number(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// Why the fields of a shape that matched name no date, or "" when they do.
std::string date_problem(const NameFields &f, const std::string &used) {
    auto has = [&](char c) { return used.find(c) != std::string::npos; };
    if (has('m') && (f.month < 1 || f.month > 12)) return std::to_string(f.month) + " is no month";
    if (has('d') && (f.day < 1 || f.day > drav::days_in_month(f.year, f.month)))
        return "day " + std::to_string(f.day) + " is not in " + std::to_string(f.year) + "-" +
               (f.month < 10 ? "0" : "") + std::to_string(f.month);
    if (has('j') && (f.yday < 1 || f.yday > (drav::is_leap_year(f.year) ? 366 : 365)))
        return "day " + std::to_string(f.yday) + " is not in the year " + std::to_string(f.year);
    if (f.hour > 23) return std::to_string(f.hour) + " is no hour";
    if (f.minute > 59) return std::to_string(f.minute) + " is no minute";
    if (f.second > 59) return std::to_string(f.second) + " is no second";
    return "";
}

// Why text is no pattern whatever its conversions, or "".
std::string text_problem(const std::string &text) {
    if (text.empty()) return "the pattern is empty";
    for (char c : text) {
        if (c == '/') return "a pattern names directories in one directory: it holds no /";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "the pattern holds a control character";
    }
    return "";
}

// What the % sequence at text[at] stands for: its conversion letters with the literal "-", ":"
// and "%" among them ("Y-m-d" for %F, "%" for %%), and in *length how many characters it
// takes. Nothing, with why in *error, for a sequence that is none of the pattern's.
std::optional<std::string> expansion_at(const std::string &text, size_t at, size_t *length,
                                        std::string *error) {
    const std::string rest = text.substr(at + 1, 2);
    if (rest.empty()) {
        *error = "the pattern ends in a lone %: write %% for a literal %";
        return std::nullopt;
    }
    *length = 2;
    if (rest[0] == '%') return "%";
    if (rest == ":z") {
        *length = 3;
        return "Z";
    }
    if (rest[0] == 'F') return "Y-m-d";
    if (rest[0] == 'T') return "H:M:S";
    if (conversion(rest[0]) != nullptr && rest[0] != 'Z') return rest.substr(0, 1);
    *error = "%" + rest.substr(0, 1) +
             " is no conversion of a pattern (the conversions: %Y %m %d %j %H %M %S %s "
             "%z %:z %F %T, and %% for a literal %)";
    return std::nullopt;
}

// Why a pattern of the conversions used (each once, in order) names no time, or "".
std::string conversions_problem(const std::string &used) {
    auto has = [&](char c) { return used.find(c) != std::string::npos; };
    if (has('s') && used != "s")
        return "%s (seconds since the epoch) is the whole time: the pattern may hold no other "
               "conversion";
    if (!has('s') && !has('Y'))
        return "the pattern holds no year (%Y) and no seconds since the epoch (%s)";
    if (has('z') && has('Z')) return "the pattern gives the offset twice (%z and %:z)";
    if (has('j') && (has('m') || has('d')))
        return "%j (the day of the year) stands for the month and the day: the pattern may "
               "hold neither %m nor %d with it";
    for (char c : used) {
        const Conversion &conv = *conversion(c);
        if (conv.needs == 0 || has(conv.needs) || (conv.needs_alt != 0 && has(conv.needs_alt)))
            continue;
        return spelled(c) + " (" + conv.meaning + ") needs " + spelled(conv.needs) + " (" +
               conversion(conv.needs)->meaning + ")" +
               (conv.needs_alt != 0 ? " or " + spelled(conv.needs_alt) : std::string()) +
               " in the pattern too";
    }
    return "";
}

// How many ASCII digits rest starts with, at most most.
size_t leading_digits(std::string_view rest, size_t most) {
    size_t digits = 0;
    while (digits < rest.size() && digits < most && all_digits(rest.substr(digits, 1))) ++digits;
    return digits;
}

// The value of digits; nothing when it passes 64 bits.
std::optional<uint64_t> decimal(std::string_view digits) {
    uint64_t value = 0;
    for (char c : digits) {
        const auto d = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// The offset east of UTC that rest starts with, +hhmm (or +hh:mm with colon), in seconds.
std::optional<int> offset_at(std::string_view rest, bool colon) {
    const size_t width = colon ? 6 : 5;
    if (rest.size() < width || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
    const std::string_view hours = rest.substr(1, 2);
    const std::string_view minutes = rest.substr(colon ? 4 : 3, 2);
    if ((colon && rest[3] != ':') || !all_digits(hours) || !all_digits(minutes) ||
        number(hours) > 23 || number(minutes) > 59)
        return std::nullopt;
    const int seconds =
        static_cast<int>(number(hours) * drav::kHour + number(minutes) * drav::kMinute);
    return rest[0] == '-' ? -seconds : seconds;
}

// The field that a conversion of fixed width sets.
int &field_of(NameFields &f, char conversion) {
    switch (conversion) {
        case 'Y':
            return f.year;
        case 'm':
            return f.month;
        case 'd':
            return f.day;
        case 'j':
            return f.yday;
        case 'H':
            return f.hour;
        case 'M':
            return f.minute;
        default:
            return f.second;
    }
}

}  // namespace

std::optional<NamePattern> NamePattern::parse(const std::string &text, std::string *error) {
    if (std::string problem = text_problem(text); !problem.empty()) {
        *error = problem;
        return std::nullopt;
    }
    NamePattern p;
    p.text_ = text;
    std::string used;  // the conversion letters, in order
    auto literal = [&](char c) {
        if (p.tokens_.empty() || p.tokens_.back().conversion != 0) p.tokens_.push_back({0, ""});
        p.tokens_.back().literal += c;
    };
    for (size_t i = 0, length = 1; i < text.size(); i += length) {
        length = 1;
        if (text[i] != '%') {
            literal(text[i]);
            continue;
        }
        const std::optional<std::string> expansion = expansion_at(text, i, &length, error);
        if (!expansion) return std::nullopt;
        for (char c : *expansion) {
            if (c == '-' || c == ':' || c == '%') {
                literal(c);
            } else if (used.find(c) != std::string::npos) {
                *error = spelled(c) + " (" + conversion(c)->meaning + ") is given twice";
                return std::nullopt;
            } else {
                used += c;
                p.tokens_.push_back({c, ""});
            }
        }
    }
    if (std::string problem = conversions_problem(used); !problem.empty()) {
        *error = problem;
        return std::nullopt;
    }
    p.needs_zone_ = used.find_first_of("szZ") == std::string::npos;
    return p;
}

bool NamePattern::match_from(size_t token, std::string_view rest, NameFields &f) const {
    if (token == tokens_.size()) return rest.empty();
    const Token &t = tokens_[token];
    if (t.conversion == 0) {
        if (rest.substr(0, t.literal.size()) != t.literal) return false;
        return match_from(token + 1, rest.substr(t.literal.size()), f);
    }
    if (t.conversion == 's') {
        // The one conversion of no fixed width: its widths from the longest down.
        for (size_t digits = leading_digits(rest, 20); digits > 0; --digits) {
            const std::optional<uint64_t> value = decimal(rest.substr(0, digits));
            if (value && match_from(token + 1, rest.substr(digits), f)) {
                f.epoch = value;
                return true;
            }
        }
        return false;
    }
    if (t.conversion == 'z' || t.conversion == 'Z') {
        const bool colon = t.conversion == 'Z';
        const std::optional<int> offset = offset_at(rest, colon);
        if (!offset) return false;
        f.offset_seconds = offset;
        return match_from(token + 1, rest.substr(colon ? 6 : 5), f);
    }
    const auto width = static_cast<size_t>(conversion(t.conversion)->width);
    const std::string_view digits = rest.substr(0, width);
    if (digits.size() != width || !all_digits(digits)) return false;
    field_of(f, t.conversion) = number(digits);
    return match_from(token + 1, rest.substr(width), f);
}

std::optional<NameFields> NamePattern::match(std::string_view name, std::string *why) const {
    NameFields fields;
    if (!match_from(0, name, fields)) {
        *why = "does not match the pattern \"" + text_ + "\"";
        return std::nullopt;
    }
    std::string used;
    for (const Token &t : tokens_)
        if (t.conversion != 0) used += t.conversion;
    if (std::string problem = date_problem(fields, used); !problem.empty()) {
        *why = "matches the pattern \"" + text_ + "\" but names no date: " + problem;
        return std::nullopt;
    }
    return fields;
}

namespace {

// The last second that a four-digit year names: a later one has no date-time of a target line
// (dirs list would print what plan cannot read back).
constexpr uint64_t kLastTime = 253402300799;  // 9999-12-31T23:59:59Z

std::optional<uint64_t> up_to_the_last(uint64_t time, std::string *why) {
    if (time <= kLastTime) return time;
    *why = "names a time after 9999-12-31T23:59:59Z";
    return std::nullopt;
}

}  // namespace

std::optional<uint64_t> name_time(const NameFields &f, std::string *why) {
    if (f.epoch) return up_to_the_last(*f.epoch, why);
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.yday > 0 ? 0 : f.month - 1;
    tm.tm_mday = f.yday > 0 ? f.yday : f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // The calendar's own reading of the fields (day 32 of January is 1 February), which a local
    // reading must give back.
    std::tm expected = tm;
    time_t t = timegm(&expected);
    if (f.offset_seconds) {
        t -= *f.offset_seconds;
    } else {
        // Each reading, standard and daylight-saving time, that gives the name's own fields
        // back; the earlier when both do (the hour passed twice), none in the hour skipped.
        bool found = false;
        for (int isdst : {0, 1}) {
            std::tm probe = tm;
            probe.tm_isdst = isdst;
            const time_t candidate = mktime(&probe);
            std::tm back{};
            if (candidate == -1 || localtime_r(&candidate, &back) == nullptr) continue;
            if (back.tm_year != expected.tm_year || back.tm_yday != expected.tm_yday ||
                back.tm_hour != expected.tm_hour || back.tm_min != expected.tm_min ||
                back.tm_sec != expected.tm_sec)
                continue;
            if (!found || candidate < t) t = candidate;
            found = true;
        }
        // mktime's -1 is also a time, a second before 1970, but no backup's.
        if (!found && t < 2 * drav::kDay) {
            *why = "names a time before 1970-01-01T00:00:00Z";
            return std::nullopt;
        }
        if (!found) {
            *why = "names a local time that the zone's clocks skipped";
            return std::nullopt;
        }
    }
    if (t < 0) {
        *why = "names a time before 1970-01-01T00:00:00Z";
        return std::nullopt;
    }
    return up_to_the_last(static_cast<uint64_t>(t), why);
}

}  // namespace dravtool
