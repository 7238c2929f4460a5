// Store layout: the paths of a pair, its directories and its section files.
#include "retention_private.h"

extern "C" char *DRAVRETENTIONConfigDirGet(const char */*root*/, const char */*prefix*/, const char */*name*/) noexcept {
    return nullptr;
}

extern "C" char *DRAVRETENTIONConfigFileGet(const char */*root*/, const char */*prefix*/, const char */*name*/, const char */*file*/) noexcept {
    return nullptr;
}

extern "C" int DRAVRETENTIONEnsureConfigDirectories(const char */*root*/, const char */*prefix*/, const char */*name*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONEnsureSection(const char */*path*/, const char */*section*/, SZHASH */*hash*/) noexcept {
    return -1;
}
