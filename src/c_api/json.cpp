// The C interface of the JSON documents and of getting and setting records through them.
#include "dravretention.h"
#include "json/json_documents.h"
#include "json/json_store.h"

using namespace dravretention;

// Gives C callers the JSON functions: the converters work between caller-supplied values and
// documents, while the get and set calls reach stored records through a document. Each one makes a
// single core call and ends in to_c(), which yields 0, 1 or -1 and reports a failure. All are
// noexcept, so an exception escaping the core would end the process instead of unwinding into C.
extern "C" int DRAVRETENTIONPolicyToJsonStr(const char *prefix, const char *name,
                                            const RETENTION_POLICY *policy, char **json) noexcept {
    return policy_to_json(prefix, name, policy, json).to_c();
}

extern "C" int DRAVRETENTIONPolicyTimezoneToJsonStr(const char *prefix, const char *name,
                                                    const char *posixTz, char **json) noexcept {
    return timezone_to_json(prefix, name, posixTz, json).to_c();
}

extern "C" int DRAVRETENTIONJsonStrToPolicy(const char *json, char **prefix, char **name,
                                            RETENTION_POLICY *policy) noexcept {
    return json_to_policy(json, prefix, name, policy).to_c();
}

extern "C" int DRAVRETENTIONJsonStrToPolicyTimezone(const char *json, char **prefix, char **name,
                                                    char *posixTz) noexcept {
    return json_to_timezone(json, prefix, name, posixTz).to_c();
}

extern "C" int DRAVRETENTIONJsonGetPolicyInfo(const char *request, char **json) noexcept {
    // A not-configured status becomes 1 here, and report() returns early for it, so to_c() changes
    // neither the error record nor errno.
    return get_policy_json(request, json).to_c();
}

extern "C" int DRAVRETENTIONJsonGetPolicyTimezone(const char *request, char **json) noexcept {
    return get_timezone_json(request, json).to_c();
}

extern "C" int DRAVRETENTIONJsonSetPolicyInfo(const char *json) noexcept {
    return set_policy_json(json).to_c();
}

extern "C" int DRAVRETENTIONJsonSetPolicyTimezone(const char *json) noexcept {
    return set_timezone_json(json).to_c();
}
