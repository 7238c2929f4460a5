// JSON documents of the two records, and reading and writing them through JSON text.
#include "retention_private.h"

extern "C" int DRAVRETENTIONPolicyToJsonStr(const char */*prefix*/, const char */*name*/, const RETENTION_POLICY */*policy*/, char **/*json*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONPolicyTimezoneToJsonStr(const char */*prefix*/, const char */*name*/, const char */*posixTz*/, char **/*json*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONJsonStrToPolicy(const char */*json*/, char **/*prefix*/, char **/*name*/, RETENTION_POLICY */*policy*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONJsonStrToPolicyTimezone(const char */*json*/, char **/*prefix*/, char **/*name*/, char */*posixTz*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONJsonGetPolicyInfo(const char */*request*/, char **/*json*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONJsonGetPolicyTimezone(const char */*request*/, char **/*json*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONJsonSetPolicyInfo(const char */*json*/) noexcept {
    return -1;
}

extern "C" int DRAVRETENTIONJsonSetPolicyTimezone(const char */*json*/) noexcept {
    return -1;
}
