// The C interface of what stands apart from the store: the texts of the error codes that the
// library and the core layer record (base/error_names.h), and the zone check
// (zone/zone_cache.h).
#include "base/error_names.h"
#include "dravretention.h"
#include "zone/zone_cache.h"

extern "C" int DRAVRETENTIONCheckTimezone(const char *posixTz) noexcept {
    return dravretention::check_timezone(posixTz);
}

extern "C" const char *DRAVRETENTIONErrorName(int code) noexcept {
    return dravretention::error_name(code);
}
