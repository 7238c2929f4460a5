// The C interface of what stands apart from the store: the texts of the error codes that the
// library and the core layer record, and the zone check (zone/timezone_check.h).
#include "dravretention.h"
#include "zone/timezone_check.h"

extern "C" int DRAVRETENTIONCheckTimezone(const char *posixTz) noexcept {
    return dravretention::check_timezone(posixTz);
}

extern "C" const char *DRAVRETENTIONErrorName(int code) noexcept {
    switch (code) {
        case 0:
            return "no error recorded";
        case CORE_ERR_BAD_ARGUMENT:
            return "CORE_ERR_BAD_ARGUMENT: bad argument";
        case CORE_ERR_NO_MEMORY:
            return "CORE_ERR_NO_MEMORY: out of memory";
        case CORE_ERR_NOT_FOUND:
            return "CORE_ERR_NOT_FOUND: file not found";
        case CORE_ERR_IO:
            return "CORE_ERR_IO: a system call failed";
        case CORE_ERR_CORRUPT:
            return "CORE_ERR_CORRUPT: stored file is not a section file";
        case CORE_ERR_BUSY:
            return "CORE_ERR_BUSY: lock not granted in time";
        default:
            return "unknown error code";
    }
}
