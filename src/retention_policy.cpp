// The policy and timezone records of a pair, and renaming and removing a pair.
#include "retention_private.h"

extern "C" int DRAVRETENTIONGetPolicyInfo(const char */*prefix*/, const char */*name*/, RETENTION_POLICY */*policy*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONSetPolicyInfo(const char */*prefix*/, const char */*name*/, const RETENTION_POLICY */*policy*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONGetPolicyTimezone(const char */*prefix*/, const char */*name*/, char */*buffer*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONSetPolicyTimezone(const char */*prefix*/, const char */*name*/, const char */*timezone*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONRenamePolicy(const char */*prefix*/, const char */*oldName*/, const char */*newName*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONRemovePolicy(const char */*prefix*/, const char */*name*/) noexcept {
    return -1;
}
