// Targets input: text lines or a JSON array, each entry checked in full.
#include "input/targets_input.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>

#include "civil_time.h"
#include "input/json_members.h"
#include "json_owner.h"
#include "support/progress.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// One byte of the fixed id array is kept for the terminating NUL that set_id writes.
constexpr size_t kMaxIdBytes = sizeof(RETENTION_TARGET::id) - 1;

// Reads exactly n digits at text[pos] into *value.
bool digits(std::string_view text, size_t &pos, int n, int *value) {
    int v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
            return false;
        v = v * 10 + (text[pos] - '0');
    }
    *value = v;
    return true;
}

bool expect(std::string_view text, size_t &pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// The seconds after ":", if any, and a fraction of them. Targets are placed by whole seconds:
// a fraction would be dropped, and two snapshots of one second would swap places, so only a
// fraction of zeros is taken.
bool read_seconds(std::string_view text, size_t &pos, int *second, std::string *error) {
    if (!expect(text, pos, ':')) return true;
    if (!digits(text, pos, 2, second)) {
        *error = "seconds must have two digits";
        return false;
    }
    if (expect(text, pos, '.') || expect(text, pos, ',')) {
        size_t start = pos;
        bool zero = true;
        for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos)
            zero = zero && text[pos] == '0';
        if (pos == start) {
            *error = "a decimal point must be followed by digits";
            return false;
        }
        if (!zero) {
            *error =
                "a fraction of a second is not taken, since targets are placed by "
                "whole seconds: give the time to the second";
            return false;
        }
    }
    return true;
}

// The zone of a date-time: Z, or an offset +HH, +HH:MM or +HHMM; seconds east of UTC.
std::optional<int64_t> read_zone_offset(std::string_view text, size_t &pos, std::string *error) {
    if (expect(text, pos, 'Z') || expect(text, pos, 'z')) return 0;
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) {
        *error = pos < text.size() ? "unexpected text after the time of day"
                                   : "a zone is required (Z or an offset such as +01:00)";
        return std::nullopt;
    }
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh;
    int om = 0;
    if (!digits(text, pos, 2, &oh)) {
        *error = "the zone offset must be +HH, +HH:MM or +HHMM";
        return std::nullopt;
    }
    if (pos < text.size()) {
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
    return sign * (oh * drav::kHour + om * drav::kMinute);
}

std::optional<uint64_t> parse_iso(std::string_view text, std::string *error) {
    size_t pos = 0;
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second = 0;
    if (!digits(text, pos, 4, &year) || !expect(text, pos, '-') || !digits(text, pos, 2, &month) ||
        !expect(text, pos, '-') || !digits(text, pos, 2, &day) ||
        !(expect(text, pos, 'T') || expect(text, pos, 't')) || !digits(text, pos, 2, &hour) ||
        !expect(text, pos, ':') || !digits(text, pos, 2, &minute)) {
        *error = "not a date-time of the form YYYY-MM-DDTHH:MM:SS with a zone";
        return std::nullopt;
    }
    if (!read_seconds(text, pos, &second, error)) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > drav::days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        *error = "date or time of day out of range";
        return std::nullopt;
    }
    const std::optional<int64_t> offset = read_zone_offset(text, pos, error);
    if (!offset) return std::nullopt;
    if (pos != text.size()) {
        *error = "unexpected text after the zone";
        return std::nullopt;
    }
    int64_t seconds = drav::days_from_civil(year, month, day) * drav::kDay + hour * drav::kHour +
                      minute * drav::kMinute + second - *offset;
    if (seconds < 0) {
        *error = "before 1970-01-01T00:00:00Z";
        return std::nullopt;
    }
    return static_cast<uint64_t>(seconds);
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// A lock column: 0 or 1. The library takes any integer and locks only on 1, so a 2 or a -1
// meant as "locked" would let the target be pruned; no other value is taken.
std::optional<int32_t> parse_lock(std::string_view text) {
    if (text == "0") return 0;
    if (text == "1") return 1;
    return std::nullopt;
}

// The offset of the first byte of text that does not belong to well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF), or npos.
size_t utf8_error_at(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t n;
        // The range of the byte after the lead byte.
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xc2 && b <= 0xdf) {
            n = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
            n = 2;
            if (b == 0xe0) low = 0xa0;
            if (b == 0xed) high = 0x9f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            n = 3;
            if (b == 0xf0) low = 0x90;
            if (b == 0xf4) high = 0x8f;
        } else {
            return i;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= text.size()) return i;
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf)) return i;
        }
        i += n + 1;
    }
    return std::string_view::npos;
}

// A time in seconds that is far in the future but a date of this century once divided by
// 1000, 10^6 or 10^9 was written in another unit; why, or "" for none.
std::string other_unit(uint64_t seconds) {
    constexpr auto kFrom = static_cast<uint64_t>(drav::days_from_civil(2000, 1, 1) * drav::kDay);
    constexpr auto kTo = static_cast<uint64_t>(drav::days_from_civil(2100, 1, 1) * drav::kDay);
    if (seconds < 100000000000ULL) return "";  // before the year 5138: taken as seconds
    const struct {
        uint64_t factor;
        const char *unit;
    } units[] = {{1000, "milliseconds"}, {1000000, "microseconds"}, {1000000000, "nanoseconds"}};
    for (const auto &u : units) {
        const uint64_t s = seconds / u.factor;
        if (s < kFrom || s >= kTo) continue;
        const auto t = static_cast<time_t>(s);
        std::tm tm{};
        char date[32] = "";
        if (gmtime_r(&t, &tm)) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &tm);
        return std::string("this looks like ") + u.unit + " since 1970 (" + date +
               "); give seconds, such as " + std::to_string(s);
    }
    return "";
}

std::string hex_byte(unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 0xf];
}

template <typename Where>
void set_id(RETENTION_TARGET &target, std::string_view id, Where where) {
    // An empty id would print as an empty line, which a script that deletes what it reads
    // could turn into the name of the whole dataset.
    if (id.empty()) throw ToolError(kExitFailure, where() + ": the id is empty");
    const size_t control = control_character_at(id);
    if (control != std::string_view::npos)
        throw ToolError(kExitFailure, where() + ": the id holds the control character " +
                                          hex_byte(static_cast<unsigned char>(id[control])) +
                                          " at byte " + std::to_string(control + 1) +
                                          "; ids must be free of bytes below 0x20 and of 0x7f");
    const size_t bad = utf8_error_at(id);
    if (bad != std::string_view::npos)
        throw ToolError(kExitFailure, where() + ": the id holds the byte " +
                                          hex_byte(static_cast<unsigned char>(id[bad])) +
                                          " at byte " + std::to_string(bad + 1) +
                                          ", which is not UTF-8; ids must be UTF-8 text");
    if (id.size() > kMaxIdBytes)
        throw ToolError(kExitFailure, where() + ": id is " + std::to_string(id.size()) +
                                          " bytes long; at most " + std::to_string(kMaxIdBytes) +
                                          " are allowed");
    std::memcpy(target.id, id.data(), id.size());
    target.id[id.size()] = '\0';
}

// The top bit tells an element number from a line number in the one caller_data field;
// target_place tests it and strips it again. Line and element counts stay far below 2^63.
constexpr uint64_t kElementPlace = uint64_t{1} << 63;  // caller_data of a JSON element

// A fixed set, so splitting does not change with the locale and a char above 0x7f needs no cast.
// Counting '\r' as a space lets lines that end in CRLF parse.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The fields of one line, split at white space; a fifth shows that there are too many.
struct LineFields {
    std::string_view word[5];
    size_t count = 0;
};

LineFields fields_of(std::string_view line) {
    LineFields fields;
    for (size_t i = 0; i < line.size() && fields.count < std::size(fields.word);) {
        while (i < line.size() && is_space(line[i])) ++i;
        const size_t from = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > from) fields.word[fields.count++] = line.substr(from, i - from);
    }
    return fields;
}

size_t count_fields(std::string_view line) {
    size_t n = 0;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i < line.size()) ++n;
        while (i < line.size() && !is_space(line[i])) ++i;
    }
    return n;
}

// Each line read where it lies in the text, its fields views of it: nothing is copied but the
// id into its target.
std::vector<RETENTION_TARGET> parse_lines(const std::string &text, const std::string &source) {
    std::vector<RETENTION_TARGET> targets;
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    targets.reserve(lines + 1);  // capacity not filled is never touched
    Progress progress("checking " + source, lines, "lines");
    const std::string_view all(text);
    size_t pos = 0;
    for (unsigned long number = 1; pos < all.size(); ++number) {
        progress.update(number);
        size_t end = all.find('\n', pos);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        const LineFields fields = fields_of(line);
        const std::string_view *words = fields.word;
        if (fields.count == 0 || words[0][0] == '#') continue;  // blank line or comment
        auto where = [&] { return source + ", line " + std::to_string(number); };
        if (fields.count < 2 || fields.count > 4) {
            const size_t found = count_fields(line);
            throw ToolError(kExitFailure,
                            where() + ": expected ID TIME [USER_LOCK [APP_LOCK]], found " +
                                std::to_string(found) + " field" + (found == 1 ? "" : "s"));
        }
        RETENTION_TARGET &target = targets.emplace_back();
        set_id(target, words[0], where);
        std::string error;
        auto time = parse_time(words[1], &error);
        if (!time)
            throw ToolError(kExitFailure,
                            where() + ": time \"" + std::string(words[1]) + "\": " + error);
        target.time = *time;
        for (size_t i = 2; i < fields.count; ++i) {
            auto lock = parse_lock(words[i]);
            if (!lock)
                throw ToolError(kExitFailure, where() + ": " + (i == 2 ? "USER_LOCK" : "APP_LOCK") +
                                                  " \"" + std::string(words[i]) +
                                                  "\" is neither 0 nor 1 (1 means locked)");
            (i == 2 ? target.user_lock : target.app_lock) = *lock;
        }
        target.caller_data = number;
    }
    return targets;
}

std::string source_line(unsigned long line) {
    return ", line " + std::to_string(line);
}

// A lock member: 0, 1, false or true, for the reason parse_lock gives.
int32_t json_lock(json_object *value, const std::string &where, const char *key) {
    json_type type = json_object_get_type(value);
    // The type is tested first because json-c would also convert other types on request, such as a
    // string to a number.
    if (type == json_type_boolean) return json_object_get_boolean(value) ? 1 : 0;
    if (type == json_type_int) {
        const int64_t v = json_object_get_int64(value);
        if (v == 0 || v == 1) return static_cast<int32_t>(v);
    }
    // The text belongs to value, so it is not freed here.
    const char *shown = json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
    throw ToolError(kExitFailure, where + ": \"" + key +
                                      "\" must be 0, 1, false or true (1 and "
                                      "true mean locked), got " +
                                      (shown ? shown : "?"));
}

// The "time" member of a target: seconds since the epoch, or an ISO 8601 string.
uint64_t json_time(json_object *value, const std::string &where) {
    if (json_object_get_type(value) == json_type_string) {
        std::string error;
        std::string text_time = json_object_get_string(value);
        auto time = parse_time(text_time, &error);
        if (!time) throw ToolError(kExitFailure, where + ": time \"" + text_time + "\": " + error);
        return *time;
    }
    // The largest 64-bit value is refused as well, because json-c clamps larger integers to it and
    // the two can no longer be told apart. A negative number fails the first test.
    if (json_object_get_type(value) == json_type_int && json_object_get_int64(value) >= 0 &&
        json_object_get_uint64(value) != UINT64_MAX) {
        const uint64_t time = json_object_get_uint64(value);
        // A bare number gets the same unit check as the digits of a string, which parse_time
        // applies itself.
        const std::string unit = other_unit(time);
        if (!unit.empty())
            throw ToolError(kExitFailure, where + ": time " + std::to_string(time) + ": " + unit);
        return time;
    }
    throw ToolError(kExitFailure, where +
                                      ": \"time\" must be seconds since the epoch (0 or more) or "
                                      "an ISO 8601 date-time string");
}

const std::vector<std::string> &target_members() {
    static const std::vector<std::string> names = {"id", "time", "user_lock", "app_lock"};
    return names;
}

using Tokener = drav::TokenerOwner;

// json-c in strict mode; for an element of an array, one that stops after the value.
Tokener strict_tokener(int depth = JSON_TOKENER_DEFAULT_DEPTH, bool value_only = false) {
    Tokener tok(json_tokener_new_ex(depth));
    if (!tok) throw std::bad_alloc();
    json_tokener_set_flags(
        tok.get(), JSON_TOKENER_STRICT | (value_only ? JSON_TOKENER_ALLOW_TRAILING_CHARS : 0));
    return tok;
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skip_json_space(const std::string &text, size_t pos) {
    while (pos < text.size() && is_json_space(text[pos])) ++pos;
    return pos;
}

// What json-c makes of text from pos, given at most INT32_MAX bytes of it: the value, and how
// far it read. A parse that stops short of what it was given without an error is one that
// could not allocate (json-c 0.16 names no such error): it throws std::bad_alloc.
struct JsonRead {
    drav::JsonOwner value;
    json_tokener_error error = json_tokener_success;
    size_t end = 0;  // offset in text just after what was read
};

JsonRead json_read(json_tokener *tok, const std::string &text, size_t pos) {
    const size_t given = std::min<size_t>(text.size() - pos, INT32_MAX);
    json_tokener_reset(tok);
    JsonRead read;
    read.value.reset(json_tokener_parse_ex(tok, text.data() + pos, static_cast<int>(given)));
    read.error = json_tokener_get_error(tok);
    read.end = pos + json_tokener_get_parse_end(tok);
    const bool short_of_input = read.error == json_tokener_continue && read.end < pos + given;
    const bool lost =
        read.error == json_tokener_success && !read.value && text.compare(pos, 4, "null") != 0;
    if (short_of_input || lost) throw std::bad_alloc();
    return read;
}

// The objects at the top level of the array whose '[' is at start: as many targets as a valid
// input holds, counted without parsing, so that their array is allocated once.
size_t count_elements(const std::string &text, size_t start) {
    size_t objects = 0;
    int depth = 0;
    bool in_string = false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (c == '{' && depth == 1) ++objects;
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) break;
        }
    }
    return objects;
}

// One element of a JSON targets array, checked as a target.
RETENTION_TARGET json_target(json_object *item, const std::string &where, size_t element) {
    if (json_object_get_type(item) != json_type_object)
        throw ToolError(kExitFailure, where + ": not an object");
    if (auto unknown = unknown_member(item, target_members(), "a target"))
        throw ToolError(kExitFailure, where + ": " + *unknown);
    RETENTION_TARGET target{};
    json_object *value = nullptr;
    if (!json_object_object_get_ex(item, "id", &value) ||
        json_object_get_type(value) != json_type_string)
        throw ToolError(kExitFailure, where + ": \"id\" must be a string");
    const std::string_view id(json_object_get_string(value),
                              static_cast<size_t>(json_object_get_string_len(value)));
    set_id(target, id, [&] { return where; });
    if (!json_object_object_get_ex(item, "time", &value))
        throw ToolError(kExitFailure, where + ": \"time\" is missing");
    target.time = json_time(value, where);
    if (json_object_object_get_ex(item, "user_lock", &value))
        target.user_lock = json_lock(value, where, "user_lock");
    if (json_object_object_get_ex(item, "app_lock", &value))
        target.app_lock = json_lock(value, where, "app_lock");
    target.caller_data = kElementPlace | element;
    return target;
}

// What is said of a JSON targets input that is wrong at an offset: the line, and json-c's
// words for the fault.
class JsonFaults {
public:
    JsonFaults(const std::string &text, const std::string &source) : text_(text), source_(source) {}

    std::string line_at(size_t offset) const {
        const auto upto = static_cast<std::ptrdiff_t>(std::min(offset, text_.size()));
        const auto lines = std::count(text_.begin(), text_.begin() + upto, '\n');
        return source_line(static_cast<unsigned long>(lines) + 1);
    }

    ToolError invalid(size_t offset, json_tokener_error error) const {
        const char *why = error == json_tokener_continue || error == json_tokener_success
                              ? "unexpected end of input"
                              : json_tokener_error_desc(error);
        return ToolError(kExitFailure, source_ + line_at(offset) + ": not valid JSON: " + why);
    }

    // Where the array's own syntax goes wrong at or after an element, json-c's words for it:
    // what it says of an array that opens with the element and goes on with the rest of the
    // text from there (a number cut short by what follows it is json-c's error too).
    ToolError invalid_after(size_t element, size_t element_end) const {
        const std::string tail = "[" + text_.substr(element, element_end - element + 256);
        const Tokener tok = strict_tokener();
        const drav::JsonOwner ignored(
            json_tokener_parse_ex(tok.get(), tail.data(), static_cast<int>(tail.size())));
        const size_t at = json_tokener_get_parse_end(tok.get());
        return invalid(element + (at > 0 ? at - 1 : 0), json_tokener_get_error(tok.get()));
    }

    // Text that is not an array: read whole, to say what it is.
    [[noreturn]] void not_an_array(size_t start) const {
        const Tokener tok = strict_tokener();
        const JsonRead read = json_read(tok.get(), text_, start);
        if (read.error != json_tokener_success) throw invalid(read.end, read.error);
        const size_t after = text_.find_first_not_of(" \t\r\n", read.end);
        if (after != std::string::npos)
            throw ToolError(kExitFailure,
                            source_ + line_at(after) + ": unexpected text after the JSON array");
        throw ToolError(kExitFailure, source_ + ": a JSON targets input must be an array");
    }

private:
    const std::string &text_;
    const std::string &source_;
};

// Read as strictly as a policy document: json-c's strict mode, no member twice, no unknown one.
// An array is read one element at a time, each parsed and let go before the next, so that the
// input never stands whole as a tree (a target costs its record, not a kilobyte and more of
// parsed objects); what is wrong is said in the order of a parse of the whole: the first error
// of the syntax, text after the array, the first member given twice, the first element that
// is no target.
std::vector<RETENTION_TARGET> parse_json(const std::string &text, const std::string &source) {
    const JsonFaults faults(text, source);
    const size_t start = skip_json_space(text, 0);
    if (start == text.size() || text[start] != '[') faults.not_an_array(start);
    std::vector<RETENTION_TARGET> targets;
    targets.reserve(count_elements(text, start));
    // Each element is one level below the array: the same depth limit as the whole parse.
    const Tokener tok = strict_tokener(JSON_TOKENER_DEFAULT_DEPTH - 1, true);
    std::optional<std::string> first_duplicate;
    std::optional<std::string> first_problem;
    size_t pos = skip_json_space(text, start + 1);
    bool closed = pos < text.size() && text[pos] == ']';
    for (size_t element = 1; !closed; ++element) {
        const size_t from = pos;
        const JsonRead read = json_read(tok.get(), text, from);
        if (read.error != json_tokener_success) throw faults.invalid(read.end, read.error);
        const std::string where = source + ", element " + std::to_string(element);
        if (!first_duplicate)
            if (auto duplicate = duplicate_member(text.substr(from, read.end - from)))
                first_duplicate = where + ": " + duplicate_message(*duplicate, "a target");
        if (!first_problem) {
            try {
                targets.push_back(json_target(read.value.get(), where, element));
            } catch (const ToolError &e) {
                first_problem = e.what();
            }
        }
        pos = skip_json_space(text, read.end);
        if (pos == text.size()) throw faults.invalid(pos, json_tokener_continue);
        closed = text[pos] == ']';
        if (closed) continue;
        const bool comma = text[pos] == ',';
        if (comma) pos = skip_json_space(text, pos + 1);
        if (comma && pos == text.size()) throw faults.invalid(pos, json_tokener_continue);
        // No comma after the element, or one before the end of the array.
        if (!comma || text[pos] == ']') throw faults.invalid_after(from, read.end);
    }
    const size_t after = text.find_first_not_of(" \t\r\n", pos + 1);
    if (after != std::string::npos)
        throw faults.invalid(after, json_tokener_error_parse_unexpected);
    if (first_duplicate) throw ToolError(kExitFailure, *first_duplicate);
    if (first_problem) throw ToolError(kExitFailure, *first_problem);
    return targets;
}

// A target listed twice would be printed as kept and as pruned under one id, and a script
// that deletes by id would delete the kept one. The library's check finds it.
void refuse_duplicate_ids(const std::vector<RETENTION_TARGET> &targets, const std::string &source) {
    if (targets.size() > UINT32_MAX) return;  // refused as too many before any run or plan
    uint32_t problems = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    clear_failure();
    if (DRAVRETENTIONCheckTargetIds(targets.data(), static_cast<uint32_t>(targets.size()),
                                    &problems, &first, &second) != 0) {
        if (DLIBCErrGet() == CORE_ERR_NO_MEMORY) throw std::bad_alloc();  // said as for the rest
        throw ToolError(kExitFailure,
                        "cannot check the ids of " + source + ": " + failure_reason());
    }
    if (problems == 0) return;
    // "line 1" of "FILE, line 1"
    const std::string earlier = target_place(source, targets[first]).substr(source.size() + 2);
    throw ToolError(kExitFailure, target_place(source, targets[second]) + ": the id \"" +
                                      targets[second].id + "\" is listed twice, first at " +
                                      earlier + "; each id names one target");
}

}  // namespace

size_t control_character_at(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above pass, since they may be part of UTF-8 text; utf8_error_at judges
        // those.
        if (byte < 0x20 || byte == 0x7f) return i;
    }
    return std::string_view::npos;
}

std::optional<uint64_t> parse_time(std::string_view text, std::string *error) {
    if (all_digits(text)) {
        uint64_t v = 0;
        for (char c : text) {
            const auto digit = static_cast<uint64_t>(c - '0');
            if (v > (UINT64_MAX - digit) / 10) {
                *error = "too large for 64 bits";
                return std::nullopt;
            }
            v = v * 10 + digit;
        }
        *error = other_unit(v);
        if (!error->empty()) return std::nullopt;
        return v;
    }
    if (text.size() >= 5 && text[4] == '-') return parse_iso(text, error);
    *error = "neither seconds since the epoch nor an ISO 8601 date-time with a zone";
    return std::nullopt;
}

std::vector<RETENTION_TARGET> parse_targets(const std::string &text, const std::string &source) {
    size_t first = text.find_first_not_of(" \t\r\n");
    Progress stage("checking " + source);  // the lines count themselves; JSON and the ids not
    std::vector<RETENTION_TARGET> targets =
        first != std::string::npos && (text[first] == '[' || text[first] == '{')
            ? parse_json(text, source)
            : parse_lines(text, source);
    refuse_duplicate_ids(targets, source);
    return targets;
}

std::string target_place(const std::string &source, const RETENTION_TARGET &target) {
    if (target.caller_data & kElementPlace)
        return source + ", element " + std::to_string(target.caller_data & ~kElementPlace);
    return source + ", line " + std::to_string(target.caller_data);
}

}  // namespace dravtool
