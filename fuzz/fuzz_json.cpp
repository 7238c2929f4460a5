// Fuzz target: the JSON readers. Any text goes through the policy reader, the timezone reader
// and the request reader (the JSON get operations, in a sandboxed store that holds one pair).
// Checks: no crash or leak; a reader's strings are core strings whatever the result; a
// timezone is NUL-terminated within its buffer; what a reader accepts converts back to a
// document that reads to the same values.
#include <ftw.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dravretention.h"
#include "sandbox.h"

namespace {

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

bool same(const RETENTION_POLICY &a, const RETENTION_POLICY &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_policy_reader(const char *text) {
    char *prefix = nullptr;
    char *name = nullptr;
    RETENTION_POLICY policy;
    std::memset(&policy, 0x5a, sizeof policy);
    int result = DRAVRETENTIONJsonStrToPolicy(text, &prefix, &name, &policy);
    if (result != 0 && result != -1) finding("policy reader: result neither 0 nor -1");
    if (result == 0) {
        if (!prefix || !name) finding("policy reader: success without prefix and name");
        char *json = nullptr;
        if (DRAVRETENTIONPolicyToJsonStr(prefix, name, &policy, &json) != 0 || !json)
            finding("policy writer refuses what the reader gave");
        char *prefix2 = nullptr;
        char *name2 = nullptr;
        RETENTION_POLICY again;
        std::memset(&again, 0, sizeof again);
        if (DRAVRETENTIONJsonStrToPolicy(json, &prefix2, &name2, &again) != 0)
            finding("policy document written does not read back");
        if (std::strcmp(prefix, prefix2) != 0 || std::strcmp(name, name2) != 0 ||
            !same(policy, again))
            finding("policy document does not round-trip");
        DLIBCStrPut(prefix2);
        DLIBCStrPut(name2);
        DLIBCStrPut(json);
    }
    DLIBCStrPut(prefix);
    DLIBCStrPut(name);
}

void check_timezone_reader(const char *text) {
    char *prefix = nullptr;
    char *name = nullptr;
    char buffer[RETENTION_TZ_BUF_SIZE + 8];
    std::memset(buffer, 0x5a, sizeof buffer);
    int result = DRAVRETENTIONJsonStrToPolicyTimezone(text, &prefix, &name, buffer);
    if (result != 0 && result != -1) finding("timezone reader: result neither 0 nor -1");
    for (size_t i = RETENTION_TZ_BUF_SIZE; i < sizeof buffer; ++i)
        if (buffer[i] != 0x5a) finding("timezone reader wrote past its buffer");
    if (result == 0) {
        if (!prefix || !name) finding("timezone reader: success without prefix and name");
        if (!std::memchr(buffer, '\0', RETENTION_TZ_BUF_SIZE))
            finding("timezone not terminated within its buffer");
        char *json = nullptr;
        if (DRAVRETENTIONPolicyTimezoneToJsonStr(prefix, name, buffer, &json) != 0 || !json)
            finding("timezone writer refuses what the reader gave");
        char *prefix2 = nullptr;
        char *name2 = nullptr;
        char again[RETENTION_TZ_BUF_SIZE];
        if (DRAVRETENTIONJsonStrToPolicyTimezone(json, &prefix2, &name2, again) != 0)
            finding("timezone document written does not read back");
        if (std::strcmp(prefix, prefix2) != 0 || std::strcmp(name, name2) != 0 ||
            std::strcmp(buffer, again) != 0)
            finding("timezone document does not round-trip");
        DLIBCStrPut(prefix2);
        DLIBCStrPut(name2);
        DLIBCStrPut(json);
    }
    DLIBCStrPut(prefix);
    DLIBCStrPut(name);
}

// The request reader is reached through the get operations. Every pair that a request names
// gets lock directories, so the lock root is cleared now and then to keep memory flat.
void check_request_reader(const char *text) {
    char *json = nullptr;
    int result = DRAVRETENTIONJsonGetPolicyInfo(text, &json);
    if (result < -1 || result > 1) finding("policy get: result out of range");
    if ((result == 0) != (json != nullptr)) finding("policy get: document and result disagree");
    DLIBCStrPut(json);
    json = nullptr;
    result = DRAVRETENTIONJsonGetPolicyTimezone(text, &json);
    if (result < -1 || result > 1) finding("timezone get: result out of range");
    if ((result == 0) != (json != nullptr)) finding("timezone get: document and result disagree");
    DLIBCStrPut(json);
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    drav::test::enter_sandbox();
    // One configured pair, so that a request that names it reads real records.
    RETENTION_POLICY policy = {.policyType = 5,
                               .hourlyRetainNum = 24,
                               .dailyRetainNum = 7,
                               .weeklyRetainNum = 4,
                               .monthlyRetainNum = 12,
                               .yearlyRetainNum = 2,
                               .recentlyRetainNum = 10};
    if (DRAVRETENTIONSetPolicyInfo("p", "n", &policy) != 0 ||
        DRAVRETENTIONSetPolicyTimezone("p", "n", "EST5EDT,M3.2.0,M11.1.0") != 0)
        std::fprintf(stderr, "note: the store could not be seeded\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);  // NUL-terminated copy
    check_policy_reader(text.c_str());
    check_timezone_reader(text.c_str());
    check_request_reader(text.c_str());
    DLIBCErrSetEx(0, nullptr, 0);

    static unsigned runs = 0;
    if (++runs % 4096 == 0) nftw("/tmp/dravretention", remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
