// The environment of the zone lookups, read once: copied into storage of the library's own, so
// that nothing read later points into the environment.
#include "zone/zone_environment.h"

#include <sys/single_threaded.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace dravretention {

namespace {

// Far above any zone a caller means: a longer TZ is left to the C library.
constexpr size_t kLongestTz = 1024;

struct Snapshot {
    ZoneEnvironment view;
    char tzdir[PATH_MAX] = {};
    char tz[kLongestTz] = {};
};

// Copies value into buffer when it fits; false when it does not.
bool keep(const char *value, char *buffer, size_t size) {
    const size_t length = std::strlen(value);
    if (length >= size) return false;
    std::memcpy(buffer, value, length + 1);
    return true;
}

void read_into(Snapshot &s) {
    const uint32_t generation = s.view.generation + 1;
    s.view = ZoneEnvironment{};
    s.view.generation = generation;
    if (const char *tzdir = secure_getenv("TZDIR"); tzdir != nullptr && tzdir[0] != '\0') {
        if (keep(tzdir, s.tzdir, sizeof s.tzdir))
            s.view.tzdir = s.tzdir;
        else
            s.view.tzdir_too_long = true;
    }
    if (const char *tz = std::getenv("TZ"); tz != nullptr) {
        if (keep(tz, s.tz, sizeof s.tz))
            s.view.tz = s.tz;
        else
            s.view.tz_too_long = true;
    }
}

Snapshot &snapshot() noexcept {
    static Snapshot s;
    // Read once, by the first caller; callers on other threads meanwhile wait for it.
    static const bool read = (read_into(s), true);
    (void)read;
    return s;
}

bool same_value(const char *a, const char *b) {
    return a == nullptr ? b == nullptr : b != nullptr && std::strcmp(a, b) == 0;
}

// Reads the environment again and takes what changed, as a new generation; what was read
// through the old one is then read afresh.
void refresh(Snapshot &s) {
    Snapshot now;
    read_into(now);
    if (same_value(now.view.tzdir, s.view.tzdir) && same_value(now.view.tz, s.view.tz) &&
        now.view.tzdir_too_long == s.view.tzdir_too_long &&
        now.view.tz_too_long == s.view.tz_too_long)
        return;
    read_into(s);
}

}  // namespace

const ZoneEnvironment &zone_environment() noexcept {
    Snapshot &s = snapshot();
    // While the process has a single thread nobody can change the environment under a read, so
    // it is read afresh at every call and a program that sets TZ or TZDIR between its calls is
    // followed. Once the process has started a thread (the C library never turns the flag back),
    // the values last read are kept.
    if (__libc_single_threaded) refresh(s);
    return s.view;
}

void reread_zone_environment() noexcept {
    read_into(snapshot());
}

}  // namespace dravretention
