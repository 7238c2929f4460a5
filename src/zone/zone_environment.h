// What the zone lookups take from the environment: TZDIR, the zone data directory (through
// secure_getenv, as the C library's loader removes it from a set-id process's environment), and
// TZ, the caller's own zone. While the process has a single thread they are read at every zone
// check, plan or run; from the process's first thread on, only once more if they were never read
// and never again: no check or plan then reads the environment, which another thread may be
// changing (setenv may move it, unsetenv moves the variables after the one it removes).
#pragma once

#include <cstdint>

namespace dravretention {

// The zone data directory when TZDIR does not name another.
inline constexpr const char *kSystemZoneInfo = "/usr/share/zoneinfo";

struct ZoneEnvironment {
    const char *tzdir = nullptr;  // TZDIR when set and not empty, else null
    const char *tz = nullptr;     // TZ when set (perhaps empty), else null
    bool tzdir_too_long = false;  // TZDIR longer than any path: no zone can be read through it
    bool tz_too_long = false;     // TZ longer than this library keeps: only the C library reads it
    uint32_t generation = 0;      // counts the readings, for what was read through an older one
};

// The environment as this call may use it (see above).
const ZoneEnvironment &zone_environment() noexcept;

// Reads TZ and TZDIR again, for a program that changes them on purpose while no other thread
// uses the library or the environment (the tests).
void reread_zone_environment() noexcept;

}  // namespace dravretention
