// Section files: parsing, serialising and atomically replacing files of named sections.
#include "core_private.h"

extern "C" int DLIBCFileGetSection(const char *, const char *, SZHASH **) noexcept {
    CORE_ERR(CORE_ERR_IO);
    return -1;
}

extern "C" int DLIBCFileSetSection(const char *, const char *, const char *, const SZHASH *,
                                   int) noexcept {
    CORE_ERR(CORE_ERR_IO);
    return -1;
}

extern "C" int DLIBCFileAddSection(const char *, const char *, const SZHASH *, int) noexcept {
    CORE_ERR(CORE_ERR_IO);
    return -1;
}
