// The caller's own zone, read as the C library reads the zone of a process: TZ (as the
// environment was first read), or /etc/localtime when TZ is unset.
#pragma once

#include "zone/timezone_check.h"

namespace dravretention {

// Reads the caller's zone into *out as the C library reads TZ: a leading ':' is dropped; ""
// is the zone file Universal; a path or a name in the zone data directory (TZDIR, else
// /usr/share/zoneinfo) is a zone file first, and otherwise a rule string; unset means
// /etc/localtime. The system's zone and Universal are UTC where no file is there. Unlike a
// pair's zone, the caller's is read wherever TZ leads, as the C library would read it. True
// with what the reading rests on in *source; false when this library does not read it as the
// C library does (a rule string it reads by guesswork, a file this library refuses, a TZ too
// long to keep): only the C library then gives its local times. Throws std::bad_alloc.
bool read_callers_zone(Zone *out, ZoneSource *source);

}  // namespace dravretention
