// The zone file reader (RFC 8536): a whole file read and checked, its transitions, types, leap
// seconds and footer rule handed to the zone that converts in them (zone_time.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zone/zone_time.h"

namespace dravretention {

// What a zone file holds: its transitions in time order, each with the index of its type, the
// types, the leap seconds, and the footer's rule when it gives one.
struct ZoneFileData {
    std::vector<int64_t> times;
    std::vector<uint8_t> type_of;
    std::vector<ZoneType> types;
    std::vector<ZoneLeap> leaps;
    bool has_rule = false;
    ZoneRule rule;
};

// Reads a whole zone file into out; null on success, else why it is no zone this library (and
// glibc alike) reads as it means. Allocates; throws std::bad_alloc.
const char *read_zone_file(const unsigned char *data, size_t size, ZoneFileData *out);

}  // namespace dravretention
