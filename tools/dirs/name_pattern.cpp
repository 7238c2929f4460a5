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

}  // namespace

std::optional<NamePattern> NamePattern::parse(const std::string &text, std::string *error) {
    if (text.empty()) {
        *error = "the pattern is empty";
        return std::nullopt;
    }
    for (char c : text)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            *error = c == '/' ? "a pattern names directories in one directory: it holds no /"
                              : "the pattern holds a control character";
            return std::nullopt;
        }
    NamePattern p;
    p.text_ = text;
    std::string used;  // the conversion letters, in order
    auto literal = [&](std::string_view piece) {
        if (p.tokens_.empty() || p.tokens_.back().conversion != 0) p.tokens_.push_back({0, ""});
        p.tokens_.back().literal += piece;
    };
    auto convert = [&](char letter) -> bool {
        if (used.find(letter) != std::string::npos) {
            *error = spelled(letter) + " (" + conversion(letter)->meaning + ") is given twice";
            return false;
        }
        used += letter;
        p.tokens_.push_back({letter, ""});
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            literal(std::string_view(text).substr(i, 1));
            continue;
        }
        const std::string rest = text.substr(i + 1, 2);
        std::string expansion;  // the conversions a letter stands for
        if (rest.empty()) {
            *error = "the pattern ends in a lone %: write %% for a literal %";
            return std::nullopt;
        }
        if (rest[0] == '%') {
            literal("%");
        } else if (rest == ":z") {
            expansion = "Z";
            ++i;
        } else if (rest[0] == 'F') {
            expansion = "Y-m-d";
        } else if (rest[0] == 'T') {
            expansion = "H:M:S";
        } else if (conversion(rest[0]) != nullptr && rest[0] != 'Z') {
            expansion = rest.substr(0, 1);
        } else {
            *error = "%" + rest.substr(0, 1) +
                     " is no conversion of a pattern (the conversions: %Y %m %d %j %H %M %S %s "
                     "%z %:z %F %T, and %% for a literal %)";
            return std::nullopt;
        }
        ++i;
        for (char c : expansion) {
            if (c == '-' || c == ':')
                literal(std::string(1, c));
            else if (!convert(c))
                return std::nullopt;
        }
    }
    auto has = [&](char c) { return used.find(c) != std::string::npos; };
    if (has('s') && used != "s") {
        *error =
            "%s (seconds since the epoch) is the whole time: the pattern may hold no other "
            "conversion";
        return std::nullopt;
    }
    if (!has('s') && !has('Y')) {
        *error = "the pattern holds no year (%Y) and no seconds since the epoch (%s)";
        return std::nullopt;
    }
    if (has('z') && has('Z')) {
        *error = "the pattern gives the offset twice (%z and %:z)";
        return std::nullopt;
    }
    if (has('j') && (has('m') || has('d'))) {
        *error =
            "%j (the day of the year) stands for the month and the day: the pattern may "
            "hold neither %m nor %d with it";
        return std::nullopt;
    }
    for (char c : used) {
        const Conversion &conv = *conversion(c);
        if (conv.needs == 0 || has(conv.needs) || (conv.needs_alt != 0 && has(conv.needs_alt)))
            continue;
        *error = spelled(c) + " (" + conv.meaning + ") needs " + spelled(conv.needs) + " (" +
                 conversion(conv.needs)->meaning + ")" +
                 (conv.needs_alt != 0 ? " or " + spelled(conv.needs_alt) : std::string()) +
                 " in the pattern too";
        return std::nullopt;
    }
    p.needs_zone_ = !has('s') && !has('z') && !has('Z');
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
        size_t digits = 0;
        while (digits < rest.size() && digits < 20 && all_digits(rest.substr(digits, 1))) ++digits;
        for (; digits > 0; --digits) {
            uint64_t value = 0;
            bool fits = true;
            for (char c : rest.substr(0, digits)) {
                const auto d = static_cast<uint64_t>(c - '0');
                fits = fits && value <= (UINT64_MAX - d) / 10;
                value = value * 10 + d;
            }
            if (fits && match_from(token + 1, rest.substr(digits), f)) {
                f.epoch = value;
                return true;
            }
        }
        return false;
    }
    if (t.conversion == 'z' || t.conversion == 'Z') {
        const bool colon = t.conversion == 'Z';
        const size_t width = colon ? 6 : 5;
        if (rest.size() < width || (rest[0] != '+' && rest[0] != '-')) return false;
        const std::string_view hours = rest.substr(1, 2);
        const std::string_view minutes = rest.substr(colon ? 4 : 3, 2);
        if ((colon && rest[3] != ':') || !all_digits(hours) || !all_digits(minutes) ||
            number(hours) > 23 || number(minutes) > 59)
            return false;
        const int seconds =
            static_cast<int>(number(hours) * drav::kHour + number(minutes) * drav::kMinute);
        f.offset_seconds = rest[0] == '-' ? -seconds : seconds;
        return match_from(token + 1, rest.substr(width), f);
    }
    const auto width = static_cast<size_t>(conversion(t.conversion)->width);
    const std::string_view digits = rest.substr(0, width);
    if (digits.size() != width || !all_digits(digits)) return false;
    const int n = number(digits);
    switch (t.conversion) {
        case 'Y':
            f.year = n;
            break;
        case 'm':
            f.month = n;
            break;
        case 'd':
            f.day = n;
            break;
        case 'j':
            f.yday = n;
            break;
        case 'H':
            f.hour = n;
            break;
        case 'M':
            f.minute = n;
            break;
        default:
            f.second = n;
            break;
    }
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

std::optional<uint64_t> name_time(const NameFields &f, std::string *why) {
    if (f.epoch) return *f.epoch;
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
    return static_cast<uint64_t>(t);
}

}  // namespace dravtool
