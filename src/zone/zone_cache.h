// The zone check and the zones it reads, kept per thread: a zone that this thread read before
// costs one look at its file (or at the place where a rule string's file would be) instead of a
// read, as long as nothing there changed. Each thread keeps its own few, so that plans on many
// threads share nothing.
#pragma once

#include <memory>

#include "zone/zone_time.h"

namespace dravretention {

using ZoneRef = std::shared_ptr<const Zone>;

// 0 when a run can use zone ("" included), -1 with CORE_ERR_BAD_ARGUMENT recorded otherwise
// (null included; CORE_ERR_NO_MEMORY when the zone file cannot be held), by the rules of
// timezone_problem (timezone_check.h). Touches no store and no lock; a zone file is opened and
// read, unless this thread read it before and it has not changed since.
int check_timezone(const char *zone) noexcept;

// The zone of the check of check_timezone, which is not empty: 0 with it in *out, or -1 with
// CORE_ERR_BAD_ARGUMENT (refused) or CORE_ERR_NO_MEMORY recorded. Takes TZDIR as
// zone_environment() read it, and nothing else of it.
int load_zone(const char *zone, ZoneRef *out) noexcept;
// The same, the zone copied into *out.
int load_zone(const char *zone, Zone *out) noexcept;

// The caller's own zone (callers_zone.h): 0 with it in *out, or with *out null when only the
// C library reads it as it means; -1 with CORE_ERR_NO_MEMORY recorded.
int load_callers_zone(ZoneRef *out) noexcept;

}  // namespace dravretention
