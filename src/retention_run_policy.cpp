// The retention run: sorting targets, marking what the policy retains, reporting the rest.
#include "retention_private.h"

extern "C" int DRAVRETENTIONRunPolicy(const char */*prefix*/, const char */*name*/, RETENTION_LIST_TARGETS_FN /*listTargets*/, RETENTION_NOT_RETAINED_FN /*notRetained*/, SZLIST **/*ids*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONRunPoliciesByIds(const char */*prefix*/, const SZLIST */*names*/, RETENTION_LIST_TARGETS_FN /*listTargets*/, RETENTION_NOT_RETAINED_FN /*notRetained*/, SZLIST ***/*idLists*/) noexcept {
    return -1;
}
