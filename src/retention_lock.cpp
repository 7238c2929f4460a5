// The policy and timezone locks of a pair: lock files under the lock root.
#include "retention_private.h"

extern "C" int DRAVRETENTIONPolicyLock(const char */*prefix*/, const char */*name*/, int /*mode*/, int */*handle*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONTimezoneLock(const char */*prefix*/, const char */*name*/, int /*mode*/, int */*handle*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONUnlock(int /*handle*/) noexcept {
    return -1;
}
