// The zone check: whether a retention run can set TZ to a stored zone and trust what the C
// library makes of it, and the reading of that zone for this library's own conversions
// (zone_time.h). A zone is usable when it names a zone file in the zone data directory that
// reads whole, or, when no file of that name is there, is a POSIX TZ rule string that this
// parser reads whole and whose changes the C library places in their own years.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace dravretention {

// One change date of a POSIX TZ rule: "Jn" (1-365, 29 February never counted), "n" (0-365) or
// "Mm.w.d" (month 1-12, week 1-5 with 5 the last, weekday 0-6 with 0 Sunday), and the local
// time of day of the change in seconds (-167 to 167 hours; 02:00:00 when not written).
struct PosixTzChange {
    enum class Kind : uint8_t { julian, day_of_year, month_week_day };
    Kind kind = Kind::julian;
    uint16_t day = 0;  // Jn, n, or d of Mm.w.d
    uint8_t month = 0;
    uint8_t week = 0;
    int32_t time = 7200;
};

// A POSIX TZ rule string as read: std offset [dst [offset] ,start[/time] ,end[/time]].
// Offsets are seconds WEST of UTC, as written (POSIX sign: "CET-1" is -3600). The names point
// into the parsed text, without the <> of a quoted name.
struct PosixTz {
    std::string_view std_name;
    std::string_view dst_name;  // empty: no daylight-saving time
    int32_t std_offset = 0;
    int32_t dst_offset = 0;  // one hour less than std_offset when not written
    PosixTzChange start;
    PosixTzChange end;
};

// Reads text as a POSIX TZ rule string; true when the whole text is one. A daylight-saving
// name must come with its start and end rules: without them the change dates would be the C
// library's choice (a file of default rules, or the rules of one country). On false, *why (when
// not null) says what is wrong, as a static text.
bool parse_posix_tz(const char *text, PosixTz *out, const char **why) noexcept;

class Zone;

// The zone data directory that zones are looked up in, as the C library reads it: TZDIR when it
// is set and not empty, else /usr/share/zoneinfo. TZDIR is taken as the library last read it
// (zone_environment.h), through secure_getenv: a set-id process (any secure
// execution) never sees it. A TZDIR that a user other than root can change (it or a directory
// above it) is not trusted: null, with the reason in *why.
const char *zone_directory(const char **why) noexcept;

// Why a run cannot use zone, as a static text, or null when it can. zoneinfo is the zone data
// directory that zones are looked up in, trusted as given; null means zone_directory(), and an
// untrusted TZDIR makes every zone but the empty one unusable, rather than read a zone that
// such a user chose; so does a zone file under a trusted TZDIR that another user could change
// (the file, or a directory on the way to it). A text without a leading ':' is looked up as a
// file first, as the C library does; the name form must have no ".."
// component, must lead to a regular file inside the directory (symlinks resolved; an absolute
// name outside it only through a link that only root can change, such as /etc/localtime) and must
// read whole as zone data (zone_time.h), its footer rule as a rule string. The empty zone is
// usable (a run keeps the caller's zone for it); null is not.
const char *timezone_problem(const char *zone, const char *zoneinfo = nullptr) noexcept;

// The problem of timezone_problem when the zone file cannot be held in memory: no fault of the
// zone's.
extern const char kTimezoneNoMemory[];

// ---- The reading behind the check, for the zones kept (zone_cache.h) ----
// What a zone read rests on, so that a later call can tell whether it holds still: the zone
// file read (path and identity), or for a rule string the path of the file that the C library
// would read first and that was not there; and when the zone was read through TZDIR, TZDIR (or
// the directory of the file, as written and as resolved), whose owners and modes are checked
// again.
struct ZoneSource {
    std::string path;
    bool file = false;
    struct stat identity {};
    std::string checked_dir;
    std::string resolved_dir;
    bool keep = true;  // false: a reading that must be made again each time (nothing to look at)
};

// The check of a zone that is not empty through the environment's zone data directory, as
// timezone_problem(zone) makes it, reading it into *out and what it rests on into *source.
// Throws std::bad_alloc.
const char *read_zone(const char *zone, Zone *out, ZoneSource *source);

// Whether source holds still: the same file (device, inode, size, owner, mode and times), or
// still nothing where a rule string's file would be, and its directories still closed to
// others.
bool zone_source_holds(const ZoneSource &source) noexcept;

// Reads the zone file open at fd whole (a regular file of at most 4 MiB) into *out, its fstat
// into *identity; null, or why it is no zone this library reads. Throws std::bad_alloc.
const char *read_zone_file(int fd, Zone *out, struct stat *identity);

}  // namespace dravretention
