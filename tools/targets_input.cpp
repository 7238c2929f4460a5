// Targets input: text lines or a JSON array, each entry checked in full.
#include "targets_input.h"

#include <json-c/json.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "json_owner.h"
#include "tool_support.h"

namespace dravtool {

namespace {

// Turns the text of a targets input into RETENTION_TARGET records, or throws ToolError naming the
// source and the line or element at fault. parse_targets looks at the first non-blank character
// and hands the whole text to the JSON reader or the line reader. Both put ids through set_id and
// textual times through parse_time, so the two formats share those checks. caller_data keeps each
// record's place in the input, its top bit telling a JSON element from a line, and target_place
// turns that back into words. This limit leaves one byte of the id array for the closing NUL.
constexpr size_t kMaxIdBytes = sizeof(RETENTION_TARGET::id) - 1;

// Reads exactly n digits at text[pos] into *value.
bool digits(const std::string &text, size_t &pos, int n, int *value) {
    // On failure pos stays at the offending character and *value is untouched, so a caller must
    // give up rather than try another form from there.
    int v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
            return false;
        v = v * 10 + (text[pos] - '0');
    }
    *value = v;
    return true;
}

// Moves pos only on a match, so alternatives can be chained with || and the result may be ignored
// for an optional character.
bool expect(const std::string &text, size_t &pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Days from 1970-01-01 to the proleptic Gregorian date (year, month 1-12, day 1-31).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: January of year
    // 0 has y = -1, which gives era -1 and yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: March gives 0 and January, ten months on, (153 * 10 + 2) / 5 = 306. The
    // -3 wraps as unsigned, but the sum is right because m is then at least 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 moves day 0 to the epoch. For 1970-01-01, y =
    // 1969, era = 4, yoe = 369, doy = 306 and doe = 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The month indexes the table, so it must already be known to lie in 1 to 12.
int days_in_month(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads left to right with one shared pos, each step leaving it just past what it accepted. Every
// return of nullopt sets *error first.
std::optional<uint64_t> parse_iso(const std::string &text, std::string *error) {
    size_t pos = 0;
    int year, month, day, hour, minute, second = 0;
    if (!digits(text, pos, 4, &year) || !expect(text, pos, '-') || !digits(text, pos, 2, &month) ||
        !expect(text, pos, '-') || !digits(text, pos, 2, &day) ||
        !(expect(text, pos, 'T') || expect(text, pos, 't')) || !digits(text, pos, 2, &hour) ||
        !expect(text, pos, ':') || !digits(text, pos, 2, &minute)) {
        *error = "not a date-time of the form YYYY-MM-DDTHH:MM:SS with a zone";
        return std::nullopt;
    }
    // Seconds may be left out, in which case second keeps its 0 and the zone follows the minutes
    // directly.
    if (expect(text, pos, ':')) {
        if (!digits(text, pos, 2, &second)) {
            *error = "seconds must have two digits";
            return std::nullopt;
        }
        // A fraction of a second is allowed and dropped: targets are placed by whole seconds.
        if (expect(text, pos, '.') || expect(text, pos, ',')) {
            size_t start = pos;
            while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
            if (pos == start) {
                *error = "a decimal point must be followed by digits";
                return std::nullopt;
            }
        }
    }
    // The month is tested before days_in_month uses it. A leap second written as 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        *error = "date or time of day out of range";
        return std::nullopt;
    }
    int64_t offset = 0;
    // Nothing to do for Z: the offset stays 0 and pos has moved past the letter.
    if (expect(text, pos, 'Z') || expect(text, pos, 'z')) {
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om = 0;
        if (!digits(text, pos, 2, &oh)) {
            *error = "the zone offset must be +HH, +HH:MM or +HHMM";
            return std::nullopt;
        }
        if (pos < text.size()) {
            // The result is ignored because the colon is optional: +01:30 and +0130 read the same.
            // With a colon the two minute digits must still follow, so "+01:" fails.
            expect(text, pos, ':');
            if (!digits(text, pos, 2, &om)) {
                *error = "the zone offset must be +HH, +HH:MM or +HHMM";
                return std::nullopt;
            }
        }
        if (oh > 23 || om > 59) {
            *error = "zone offset out of range";
            return std::nullopt;
        }
        // Positive east of Greenwich, hence subtracted below: 1970-01-01T01:00:00+01:00 becomes
        // 3600 - 3600 = 0.
        offset = sign * (oh * 3600 + om * 60);
    } else {
        *error = pos < text.size() ? "unexpected text after the time of day"
                                   : "a zone is required (Z or an offset such as +01:00)";
        return std::nullopt;
    }
    if (pos != text.size()) {
        *error = "unexpected text after the zone";
        return std::nullopt;
    }
    int64_t seconds =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second - offset;
    // Tested after the offset is applied, since the written date alone does not decide.
    // 1969-12-31T23:30-01:00 gives -1800 + 3600 = 1800 and passes, while 1970-01-01T00:30+01:00
    // gives -1800 and is refused.
    if (seconds < 0) {
        *error = "before 1970-01-01T00:00:00Z";
        return std::nullopt;
    }
    return static_cast<uint64_t>(seconds);
}

bool all_digits(const std::string &text) {
    // Without this an empty time would reach strtoull and be read as second 0.
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A lock value as the library takes it: any signed 32-bit integer, of which only 1 means
// locked.
std::optional<int32_t> parse_lock(const std::string &text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // strtoll skips leading space and stops at the first character it cannot use, so both ends are
    // checked here. A lone "-" converts nothing, leaves end at the start and is refused too.
    if (*end != '\0' || errno == ERANGE || std::isspace(static_cast<unsigned char>(text[0])) ||
        v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(v);
}

std::string hex_byte(unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 0xf];
}

// where is a callable so that the place is put into words only when a check fails, not for every
// good entry.
template <typename Where>
void set_id(RETENTION_TARGET &target, const std::string &id, Where where) {
    // An empty id would print as an empty line, which a script that deletes what it reads
    // could turn into the name of the whole dataset.
    if (id.empty()) throw ToolError(kExitFailure, where() + ": the id is empty");
    const size_t control = control_character_at(id);
    if (control != std::string_view::npos)
        throw ToolError(kExitFailure, where() + ": the id holds the control character " +
                                          hex_byte(static_cast<unsigned char>(id[control])) +
                                          " at byte " + std::to_string(control + 1) +
                                          "; ids must be free of bytes below 0x20 and of 0x7f");
    if (id.size() > kMaxIdBytes)
        throw ToolError(kExitFailure, where() + ": id is " + std::to_string(id.size()) +
                                          " bytes long; at most " + std::to_string(kMaxIdBytes) +
                                          " are allowed");
    // The length check above keeps the closing NUL inside the array, and the control character
    // check means no NUL sits within the id to cut it short.
    std::memcpy(target.id, id.data(), id.size());
    target.id[id.size()] = '\0';
}

constexpr uint64_t kElementPlace = uint64_t{1} << 63;  // caller_data of a JSON element

// Counting '\r' as space lets lines ending in CRLF parse without a stray character in the last
// field.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<RETENTION_TARGET> parse_lines(const std::string &text, const std::string &source) {
    std::vector<RETENTION_TARGET> targets;
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // One more than the newlines is an upper bound on the records, since blank lines and comments
    // add none, so the vector does not reallocate in the loop.
    targets.reserve(lines + 1);  // capacity not filled is never touched
    std::vector<std::string> words;
    size_t pos = 0;
    for (unsigned long number = 1; pos < text.size(); ++number) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        words.clear();
        for (size_t i = pos; i < end;) {
            while (i < end && is_space(text[i])) ++i;
            const size_t from = i;
            while (i < end && !is_space(text[i])) ++i;
            if (i > from) words.emplace_back(text, from, i - from);
        }
        // For a last line without a newline this goes one past the size, which ends the loop.
        pos = end + 1;
        // Only a line's first field can open a comment. Skipped lines still advance number, so
        // messages match what an editor shows.
        if (words.empty() || words[0][0] == '#') continue;  // blank line or comment
        auto where = [&] { return source + ", line " + std::to_string(number); };
        if (words.size() < 2 || words.size() > 4)
            throw ToolError(kExitFailure, where() +
                                              ": expected ID TIME [USER_LOCK [APP_LOCK]], found " +
                                              std::to_string(words.size()) + " field" +
                                              (words.size() == 1 ? "" : "s"));
        // Value-initialised, so a lock that the line leaves out keeps its default.
        RETENTION_TARGET &target = targets.emplace_back();
        set_id(target, words[0], where);
        std::string error;
        auto time = parse_time(words[1], &error);
        if (!time) throw ToolError(kExitFailure, where() + ": time \"" + words[1] + "\": " + error);
        target.time = *time;
        // Field 2 is the user lock and field 3 the app lock, so an app lock can be given only
        // together with a user lock.
        for (size_t i = 2; i < words.size(); ++i) {
            auto lock = parse_lock(words[i]);
            if (!lock)
                throw ToolError(kExitFailure, where() + ": " + (i == 2 ? "USER_LOCK" : "APP_LOCK") +
                                                  " \"" + words[i] + "\" is not an integer");
            (i == 2 ? target.user_lock : target.app_lock) = *lock;
        }
        target.caller_data = number;
    }
    return targets;
}

std::string source_line(unsigned long line) {
    return ", line " + std::to_string(line);
}

// Takes true and false as 1 and 0. Strings, null and numbers with a fraction reach the throw, as
// do integers outside 32 bits.
int32_t json_lock(json_object *value, const std::string &where, const char *key) {
    json_type type = json_object_get_type(value);
    if (type == json_type_boolean) return json_object_get_boolean(value) ? 1 : 0;
    if (type == json_type_int) {
        errno = 0;
        int64_t v = json_object_get_int64(value);
        if (errno == 0 && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
    }
    throw ToolError(kExitFailure,
                    where + ": \"" + key + "\" must be a 32-bit integer or true or false");
}

std::vector<RETENTION_TARGET> parse_json(const std::string &text, const std::string &source) {
    json_tokener *tok = json_tokener_new();
    if (!tok) throw ToolError(kExitFailure, "out of memory");
    json_object *root = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    json_tokener_error jerr = json_tokener_get_error(tok);
    size_t end = json_tokener_get_parse_end(tok);
    // The error code and the end offset had to be copied out first, because the tokener is gone
    // after this. The parsed tree in root outlives it.
    json_tokener_free(tok);
    drav::JsonOwner owner(root);
    auto line_at = [&text](size_t offset) {
        unsigned long line = 1;
        for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
        return source_line(line);
    };
    if (jerr != json_tokener_success || !root) {
        // The parser reports a text that stops inside a value, such as "[1", as a request for more
        // input; here there is no more to come.
        const char *why = jerr == json_tokener_continue ? "unexpected end of input"
                                                        : json_tokener_error_desc(jerr);
        throw ToolError(kExitFailure, source + line_at(end) + ": not valid JSON: " + why);
    }
    // The parser stops after the first complete value, so "[] []" would pass without this look at
    // the rest.
    if (text.find_first_not_of(" \t\r\n", end) != std::string::npos)
        throw ToolError(kExitFailure, source + line_at(text.find_first_not_of(" \t\r\n", end)) +
                                          ": unexpected text after the JSON array");
    // parse_targets sends a text starting with '{' here as well, so that a lone object gets this
    // message instead of a complaint about fields on a line.
    if (json_object_get_type(root) != json_type_array)
        throw ToolError(kExitFailure, source + ": a JSON targets input must be an array");
    std::vector<RETENTION_TARGET> targets;
    size_t count = json_object_array_length(root);
    for (size_t i = 0; i < count; ++i) {
        const std::string where = source + ", element " + std::to_string(i + 1);
        json_object *item = json_object_array_get_idx(root, i);
        if (json_object_get_type(item) != json_type_object)
            throw ToolError(kExitFailure, where + ": not an object");
        RETENTION_TARGET target{};
        json_object *value = nullptr;
        if (!json_object_object_get_ex(item, "id", &value) ||
            json_object_get_type(value) != json_type_string)
            throw ToolError(kExitFailure, where + ": \"id\" must be a string");
        std::string id(json_object_get_string(value),
                       static_cast<size_t>(json_object_get_string_len(value)));
        set_id(target, id, [&] { return where; });
        if (!json_object_object_get_ex(item, "time", &value))
            throw ToolError(kExitFailure, where + ": \"time\" is missing");
        // A string goes through the same parser as a text line, so "1700000000" in quotes is
        // accepted as seconds.
        if (json_object_get_type(value) == json_type_string) {
            std::string error;
            std::string text_time = json_object_get_string(value);
            auto time = parse_time(text_time, &error);
            if (!time)
                throw ToolError(kExitFailure, where + ": time \"" + text_time + "\": " + error);
            target.time = *time;
        } else if (json_object_get_type(value) == json_type_int &&
                   (json_object_get_int64(value) >= 0)) {
            // Read again as unsigned because the signed getter used in the sign test caps values
            // above INT64_MAX.
            target.time = json_object_get_uint64(value);
        } else {
            throw ToolError(kExitFailure,
                            where +
                                ": \"time\" must be seconds since the epoch (0 or more) or "
                                "an ISO 8601 date-time string");
        }
        // A missing lock keeps its default, but an explicit null counts as present and is refused
        // by json_lock.
        if (json_object_object_get_ex(item, "user_lock", &value))
            target.user_lock = json_lock(value, where, "user_lock");
        if (json_object_object_get_ex(item, "app_lock", &value))
            target.app_lock = json_lock(value, where, "app_lock");
        // Elements count from 1, and the top bit keeps them apart from line numbers: the third
        // element is stored as 2^63 + 3.
        target.caller_data = kElementPlace | (i + 1);
        targets.push_back(target);
    }
    return targets;
}

}  // namespace

// The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 text, would be negative
// and so count as below 0x20.
size_t control_character_at(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return i;
    }
    return std::string_view::npos;
}

std::optional<uint64_t> parse_time(const std::string &text, std::string *error) {
    // Digits alone are always seconds, so 20240101 is a moment in 1970 and not a date in 2024.
    if (all_digits(text)) {
        errno = 0;
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        // 18446744073709551615 still fits; one more sets ERANGE.
        if (errno == ERANGE) {
            *error = "too large for 64 bits";
            return std::nullopt;
        }
        return static_cast<uint64_t>(v);
    }
    // A dash after four characters marks an attempt at a date, which earns the more exact messages
    // of parse_iso.
    if (text.size() >= 5 && text[4] == '-') return parse_iso(text, error);
    *error = "neither seconds since the epoch nor an ISO 8601 date-time with a zone";
    return std::nullopt;
}

// Only the first non-blank character decides, so a line input cannot begin with an id that starts
// with '[' or '{'. An empty or blank text goes to parse_lines and gives no targets.
std::vector<RETENTION_TARGET> parse_targets(const std::string &text, const std::string &source) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (text[first] == '[' || text[first] == '{'))
        return parse_json(text, source);
    return parse_lines(text, source);
}

std::string target_place(const std::string &source, const RETENTION_TARGET &target) {
    if (target.caller_data & kElementPlace)
        return source + ", element " + std::to_string(target.caller_data & ~kElementPlace);
    return source + ", line " + std::to_string(target.caller_data);
}

}  // namespace dravtool
