// The zone file reader, written to RFC 8536: the header and its counts, the version 1 block, for
// version 2 and later the second header, the 64-bit block and the footer rule between newlines,
// all of it, and nothing after it. The C library reads the 64-bit block of a later version and
// the version 1 block of a version 1 file; so does this reader, which checks both.
#include "zone/zone_file.h"

#include <cstring>

#include "civil_time.h"

namespace dravretention {

namespace {

// The four magic bytes, the version byte, 15 bytes that are skipped, and six counts of four bytes:
// 4 + 1 + 15 + 24.
constexpr size_t kHeader = 44;

// In the order the header stores them, which is not the order of the block's parts. Held in 64
// bits so that block_size cannot overflow on 32-bit counts.
struct Counts {
    uint64_t isut, isstd, leap, time, type, chars;
};

uint64_t be(const unsigned char *p, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

int64_t signed_be(const unsigned char *p, size_t bytes) {
    const uint64_t v = be(p, bytes);
    if (bytes == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
}

const char *read_header(const unsigned char *p, size_t left, char version, Counts *c) {
    if (left < kHeader) return "the zone file ends within a header";
    if (std::memcmp(p, "TZif", 4) != 0)
        return "the zone file is not zone data (it does not start with \"TZif\")";
    if (p[4] != static_cast<unsigned char>(version))
        return "the zone file's headers give different versions";
    const unsigned char *n = p + 20;
    *c = {be(n, 4), be(n + 4, 4), be(n + 8, 4), be(n + 12, 4), be(n + 16, 4), be(n + 20, 4)};
    // A transition names its type in one byte, hence at most 256 types. At least one type and one
    // name byte must exist, because read_block looks at the last name byte and span_of falls back
    // to type 0.
    if (c->type == 0 || c->type > 256 || c->chars == 0 || (c->isut != 0 && c->isut != c->type) ||
        (c->isstd != 0 && c->isstd != c->type))
        return "the zone file's counts are not those of zone data";
    return nullptr;
}

uint64_t block_size(const Counts &c, size_t width) {
    return c.time * width + c.time + c.type * 6 + c.chars + c.leap * (width + 4) + c.isstd + c.isut;
}

using drav::kDay;

// RFC 8536's range of an offset from UTC: more than -25 hours, less than 26.
constexpr int64_t kLowestOffset = -25 * drav::kHour + 1;
constexpr int64_t kHighestOffset = 26 * drav::kHour - 1;

// One data block at p, of width-byte times, of a file of that version; into zone when keep.
const char *read_block(const unsigned char *p, const Counts &c, size_t width, char version,
                       bool keep, ZoneFileData &zone) {
    constexpr const char *kBad = "the zone file's data is not consistent";
    const unsigned char *index = p + c.time * width;
    const unsigned char *type = index + c.time;
    const unsigned char *chars = type + c.type * 6;
    const unsigned char *leap = chars + c.chars;
    const unsigned char *isstd = leap + c.leap * (width + 4);
    const unsigned char *isut = isstd + c.isstd;
    if (keep) {
        zone.times.clear();
        zone.type_of.clear();
        zone.types.clear();
        zone.leaps.clear();
    }
    for (uint64_t i = 0; i < c.time; ++i) {
        const int64_t t = signed_be(p + i * width, width);
        if (i > 0 && t <= signed_be(p + (i - 1) * width, width)) return kBad;
        if (index[i] >= c.type) return kBad;
        if (keep) {
            zone.times.push_back(t);
            zone.type_of.push_back(index[i]);
        }
    }
    for (uint64_t i = 0; i < c.type; ++i) {
        const unsigned char *r = type + i * 6;
        const int64_t utoff = signed_be(r, 4);
        if (r[4] > 1 || r[5] >= c.chars) return kBad;
        if (utoff < kLowestOffset || utoff > kHighestOffset)
            return "the zone file has an offset from UTC outside the range that RFC 8536 "
                   "allows (-24:59:59 to +25:59:59)";
        if (keep) zone.types.push_back({static_cast<int32_t>(utoff), r[4] == 1});
    }
    if (chars[c.chars - 1] != '\0') return kBad;
    for (uint64_t i = 0; i < c.leap; ++i) {
        const unsigned char *r = leap + i * (width + 4);
        const int64_t when = signed_be(r, width);
        const int64_t correction = signed_be(r + width, 4);
        if (i == 0 && when < 0) return kBad;
        // Tables hold tens of seconds; one of a day would move dates, where the C library's
        // mktime and this reader part ways.
        if (correction <= -kDay || correction >= kDay)
            return "the zone file's leap-second corrections reach a day";
        if (i > 0) {
            const unsigned char *before = r - (width + 4);
            const int64_t step = correction - signed_be(before + width, 4);
            // From version 4 on, a last record that repeats the correction marks when the
            // table expires (RFC 9636); it changes no time.
            const bool expiry = step == 0 && version >= '4' && i + 1 == c.leap;
            if (when <= signed_be(before, width) || (step != 1 && step != -1 && !expiry))
                return kBad;
        }
        if (keep) zone.leaps.push_back({when, static_cast<int32_t>(correction)});
    }
    for (uint64_t i = 0; i < c.isstd; ++i)
        if (isstd[i] > 1) return kBad;
    for (uint64_t i = 0; i < c.isut; ++i)
        if (isut[i] > 1 || (isut[i] == 1 && (c.isstd == 0 || isstd[i] != 1))) return kBad;
    return nullptr;
}

// Why a run of transitions with one daylight-saving flag between two of the other flag, within
// the years a plan converts, is too short for the week start to be read alike (Zone::week_start).
const char *short_period_problem(const ZoneFileData &zone) noexcept {
    // The runs of time with one daylight-saving flag: before the first transition that of the
    // first standard type (as span_of has it), then one run per change of the flag. Each but
    // the last, which the footer's rule goes on from, lies between two of the other flag.
    size_t first_standard = 0;
    while (first_standard < zone.types.size() && zone.types[first_standard].isdst) ++first_standard;
    bool flag = first_standard < zone.types.size() ? false : zone.types[0].isdst;
    int64_t from = INT64_MIN;
    bool bounded = false;  // the run under way began at a change of the flag
    for (size_t i = 0; i < zone.times.size(); ++i) {
        if (zone.types[zone.type_of[i]].isdst == flag) continue;
        if (bounded && zone.times[i] - from < kMktimeStride && zone.times[i] > -kMktimeStride &&
            from < kLatestPlanned + kMktimeStride)
            return "the zone file has a daylight-saving or standard period of less than a week, "
                   "which the C library's mktime (the week start) reads by guesswork";
        flag = !flag;
        from = zone.times[i];
        bounded = true;
    }
    return nullptr;
}

}  // namespace

const char *read_zone_file(const unsigned char *data, size_t size, ZoneFileData *out) {
    *out = ZoneFileData();
    ZoneFileData &zone = *out;
    if (size < 5 || std::memcmp(data, "TZif", 4) != 0)
        return "the zone file is not zone data (it does not start with \"TZif\")";
    const char version = static_cast<char>(data[4]);
    if (version != '\0' && version != '2' && version != '3' && version != '4')
        return "the zone file has a version this library does not read";
    Counts c{};
    if (const char *why = read_header(data, size, version, &c)) return why;
    const uint64_t first = block_size(c, 4);
    if (first > size - kHeader) return "the zone file ends within its data";
    const bool v1 = version == '\0';
    if (const char *why = read_block(data + kHeader, c, 4, version, v1, zone)) return why;
    if (v1)
        return first == size - kHeader ? short_period_problem(zone)
                                       : "the zone file goes on after its data";

    size_t at = kHeader + first;
    if (const char *why = read_header(data + at, size - at, version, &c)) return why;
    at += kHeader;
    const uint64_t second = block_size(c, 8);
    if (second > size - at) return "the zone file ends within its data";
    if (const char *why = read_block(data + at, c, 8, version, true, zone)) return why;
    if (const char *why = short_period_problem(zone)) return why;
    at += second;
    // The footer: a newline, a rule (perhaps empty), a newline, and the end of the file.
    if (size - at < 2 || data[at] != '\n' || data[size - 1] != '\n')
        return "the zone file does not end with its rule between newlines";
    const char *footer = reinterpret_cast<const char *>(data + at + 1);
    const size_t length = size - at - 2;
    if (std::memchr(footer, '\n', length) != nullptr ||
        std::memchr(footer, '\0', length) != nullptr)
        return "the zone file goes on after its rule";
    // An empty rule leaves the time after the last transition unspecified (RFC 8536), where the
    // C library keeps the last offset for ever: so do the right/ zones, whose data ends when
    // their table of leap seconds expires, an hour off every winter after their last summer.
    if (length == 0)
        return zone.times.empty() || zone.times.back() > kLatestPlanned
                   ? nullptr
                   : "the zone file's data ends before 2038 and gives no rule for the time after "
                     "it, which the C library would spend in its last offset for ever (the "
                     "right/ zones end so): use a zone that goes on, such as the one of the same "
                     "name outside right/";
    char text[256];
    if (length >= sizeof text) return "the zone file's rule is too long";
    std::memcpy(text, footer, length);
    text[length] = '\0';
    PosixTz tz;
    if (!parse_posix_tz(text, &tz, nullptr))
        return "the zone file's rule is not a rule string this library reads (its daylight-saving "
               "time needs start and end rules)";
    zone.has_rule = true;
    zone.rule = zone_rule(tz);
    return rule_year_problem(zone.rule);
}

}  // namespace dravretention
