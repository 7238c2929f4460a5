// Fuzz target: the tool's target reader (text lines and JSON arrays) and its time reader. The
// first byte chooses. Checks: no crash or leak; a refusal is a failure that names its source;
// every target read has an id of at most 255 bytes without control characters, NUL-ended in its
// field, and a place, and no two have one id; targets read from lines, written back as lines, read
// again the same; a time is accepted exactly when an independent reading (a regular expression and
// timegm) accepts it, with the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "input/targets_input.h"
#include "sandbox.h"
#include "support/tool_support.h"

namespace {

[[noreturn]] void finding(const char *what, const std::string &input) {
    std::fprintf(stderr, "finding: %s\ninput: '%s'\n", what, input.c_str());
    std::abort();
}

bool read(const std::string &text, std::vector<RETENTION_TARGET> *targets) {
    try {
        *targets = dravtool::parse_targets(text, "fuzz");
        return true;
    } catch (const dravtool::ToolError &e) {
        if (std::strncmp(e.what(), "fuzz", 4) != 0 || e.status() != dravtool::kExitFailure)
            finding("a refusal that does not name its source", text);
        return false;
    }
}

bool same(const RETENTION_TARGET &a, const RETENTION_TARGET &b) {
    return std::strcmp(a.id, b.id) == 0 && a.time == b.time && a.user_lock == b.user_lock &&
           a.app_lock == b.app_lock;
}

void check_targets(const std::string &text) {
    std::vector<RETENTION_TARGET> targets;
    if (!read(text, &targets)) return;
    // A comment first: lines whose first id starts with '[' or '{' would read as JSON.
    std::string lines = "#\n";
    for (const RETENTION_TARGET &t : targets) {
        const size_t length = strnlen(t.id, sizeof t.id);
        if (length == sizeof t.id) finding("an id that fills its field", text);
        if (length == 0) finding("an empty id", text);
        if (dravtool::target_place("fuzz", t).rfind("fuzz, ", 0) != 0)
            finding("a target without its place", text);
        for (const RETENTION_TARGET &other : targets)
            if (&other != &t && std::strcmp(other.id, t.id) == 0) finding("an id twice", text);
        if (dravtool::control_character_at(std::string(t.id, length)) != std::string::npos)
            finding("an id with a control character", text);
        // A JSON id may hold blanks or start with '#', which lines cannot carry.
        lines += std::string(t.id) + " " + std::to_string(t.time) + " " +
                 std::to_string(t.user_lock) + " " + std::to_string(t.app_lock) + "\n";
    }
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (text[first] == '[' || text[first] == '{')) return;
    std::vector<RETENTION_TARGET> again;
    if (!read(lines, &again) || again.size() != targets.size())
        finding("targets read from lines do not read back", text);
    for (size_t i = 0; i < targets.size(); ++i)
        if (!same(targets[i], again[i])) finding("a target reads back otherwise", text);
}

// Whether seconds read as a date of this century in milliseconds, microseconds or nanoseconds.
bool in_another_unit(uint64_t seconds) {
    if (seconds < 100000000000ull) return false;
    for (uint64_t factor : {1000ull, 1000000ull, 1000000000ull})
        if (seconds / factor >= 946684800 && seconds / factor < 4102444800) return true;
    return false;
}

// The independent reading of a time: decimal seconds, or an ISO 8601 date-time with a zone, in
// whole seconds.
bool expected_time(const std::string &text, uint64_t *seconds) {
    static const std::regex digits("[0-9]+");
    static const std::regex iso(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt]([0-9]{2}):([0-9]{2})"
        "(?::([0-9]{2})(?:[.,]([0-9]+))?)?(?:[Zz]|([+-])([0-9]{2})(?::?([0-9]{2}))?)");
    if (std::regex_match(text, digits)) {
        errno = 0;
        const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == ERANGE || in_another_unit(v)) return false;
        *seconds = v;
        return true;
    }
    std::smatch m;
    if (!std::regex_match(text, m, iso)) return false;
    if (m[7].matched && m[7].str().find_first_not_of('0') != std::string::npos) return false;
    auto number = [&m](size_t i) { return m[i].matched ? std::atoi(m[i].str().c_str()) : 0; };
    struct tm tm {};
    tm.tm_year = number(1) - 1900;
    tm.tm_mon = number(2) - 1;
    tm.tm_mday = number(3);
    tm.tm_hour = number(4);
    tm.tm_min = number(5);
    tm.tm_sec = number(6);
    const int offset_hours = number(9), offset_minutes = number(10);
    if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59 || offset_hours > 23 ||
        offset_minutes > 59 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1)
        return false;
    struct tm given = tm;
    const time_t utc = timegm(&tm);
    // timegm normalises an impossible date (30 February) into another: refuse those.
    if (tm.tm_mday != given.tm_mday || tm.tm_mon != given.tm_mon) return false;
    const int sign = m[8].matched && m[8].str() == "-" ? -1 : 1;
    const int64_t offset = sign * (offset_hours * 3600 + offset_minutes * 60);
    const int64_t value = static_cast<int64_t>(utc) - offset;
    if (value < 0) return false;
    *seconds = static_cast<uint64_t>(value);
    return true;
}

void check_time(const std::string &text) {
    std::string error;
    const auto got = dravtool::parse_time(text, &error);
    uint64_t want = 0;
    const bool accepted = expected_time(text, &want);
    if (got.has_value() != accepted) finding("a time read otherwise than its ISO 8601 form", text);
    if (got && *got != want) finding("a time read to another value", text);
    if (!got && error.empty()) finding("a time refused without a reason", text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    drav::test::enter_sandbox();
    setenv("TZ", "UTC0", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] % 4 == 0)
        check_time(text.substr(0, 64));
    else
        check_targets(text);
    return 0;
}
