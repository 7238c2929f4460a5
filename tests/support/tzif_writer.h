// Zone files built by the tests: a version 2 file (RFC 8536) with its version 1 block, both
// written from one list of transitions and types, and a footer rule; and ways to spoil one.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace drav::test {

struct TzifType {
    int32_t utoff;  // seconds east of UTC
    bool isdst;
    uint8_t desig;  // index into the designations
};

struct TzifLeap {
    int64_t when;
    int32_t correction;
};

struct TzifZone {
    std::vector<int64_t> times;
    std::vector<uint8_t> type_of;  // one per time
    std::vector<TzifType> types;
    std::string designations;  // NUL-separated, NUL-terminated
    std::vector<TzifLeap> leaps;
    std::string footer;  // without the newlines
    char version = '2';
};

inline void tzif_put(std::string &out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One data block; the 32-bit block of a later version holds the transitions and leap records
// that 32 bits can hold, as zic writes it.
inline std::string tzif_block(const TzifZone &z, int width) {
    auto fits = [width](int64_t t) { return width == 8 || (t >= INT32_MIN && t <= INT32_MAX); };
    std::vector<size_t> times, leaps;
    for (size_t i = 0; i < z.times.size(); ++i)
        if (fits(z.times[i])) times.push_back(i);
    for (size_t i = 0; i < z.leaps.size(); ++i)
        if (fits(z.leaps[i].when)) leaps.push_back(i);
    std::string out = "TZif";
    out.push_back(z.version);
    out.append(15, '\0');
    const uint64_t counts[] = {z.types.size(), z.types.size(), leaps.size(),
                               times.size(),   z.types.size(), z.designations.size()};
    for (uint64_t c : counts) tzif_put(out, c, 4);
    for (size_t i : times) tzif_put(out, static_cast<uint64_t>(z.times[i]), width);
    for (size_t i : times) out.push_back(static_cast<char>(z.type_of[i]));
    for (const TzifType &t : z.types) {
        tzif_put(out, static_cast<uint32_t>(t.utoff), 4);
        out.push_back(t.isdst ? 1 : 0);
        out.push_back(static_cast<char>(t.desig));
    }
    out += z.designations;
    for (size_t i : leaps) {
        tzif_put(out, static_cast<uint64_t>(z.leaps[i].when), width);
        tzif_put(out, static_cast<uint32_t>(z.leaps[i].correction), 4);
    }
    out.append(z.types.size(), '\0');  // standard/wall indicators
    out.append(z.types.size(), '\0');  // UT/local indicators
    return out;
}

// The whole file; a version 1 file has no second block and no footer.
inline std::string tzif_file(const TzifZone &z) {
    std::string out = tzif_block(z, 4);
    if (z.version == '\0') return out;
    return out + tzif_block(z, 8) + "\n" + z.footer + "\n";
}

// A zone of Tokyo's shape: one old daylight-saving period, then +09 for ever.
inline TzifZone tzif_example() {
    TzifZone z;
    z.times = {-683802000, -672310800};
    z.type_of = {1, 0};
    z.types = {{32400, false, 0}, {36000, true, 4}};
    z.designations = std::string("JST\0JDT\0", 8);
    z.footer = "JST-9";
    return z;
}

}  // namespace drav::test
