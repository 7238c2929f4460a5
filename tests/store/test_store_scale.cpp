// What a call on one pair costs does not grow with the pairs beside it: no call lists any
// directory but a pair's own (for its records and the temporaries of killed writers), so
// neither a prefix directory nor the store root is read entry by entry, however many pairs
// they hold. How the time of a remove and of a rename grows: bench/bench_store_scale.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "retention_helpers.h"
#include "store_support.h"
#include "syscall_recorder.h"

namespace {

using namespace drav::test;

const std::string kPrefixDir = std::string(kStoreRoot) + "/p";

int list_none(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extra) {
    *targets = static_cast<RETENTION_TARGET *>(malloc(1));
    *count = 0;
    *extra = 0;
    return *targets ? 0 : -1;
}

TEST(StoreScale, NoCallOnAPairListsAnyDirectoryButAPairs) {
    const RETENTION_POLICY policy = kOnesPolicy;
    for (const char *name : {"a", "b", "c"}) {
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", name, &policy), 0);
        ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", name, "UTC0"), 0);
    }
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"policy read",
         [] {
             RETENTION_POLICY read{};
             return DRAVRETENTIONGetPolicyInfo("p", "a", &read);
         }},
        {"timezone read",
         [] {
             char zone[RETENTION_TZ_BUF_SIZE];
             return DRAVRETENTIONGetPolicyTimezone("p", "a", zone);
         }},
        {"policy write", [&] { return DRAVRETENTIONSetPolicyInfo("p", "a", &policy); }},
        {"timezone write", [] { return DRAVRETENTIONSetPolicyTimezone("p", "a", "UTC0"); }},
        {"first write", [&] { return DRAVRETENTIONSetPolicyInfo("p", "d", &policy); }},
        {"run", [] { return DRAVRETENTIONRunPolicy("p", "a", list_none, nullptr, nullptr); }},
        {"rename", [] { return DRAVRETENTIONRenamePolicy("p", "a", "e"); }},
        {"rename onto an empty directory",
         [] {
             make_store_dirs("p", "a");
             return DRAVRETENTIONRenamePolicy("p", "e", "a");
         }},
        {"remove", [] { return DRAVRETENTIONRemovePolicy("p", "b"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int result = -1;
        for (const SysCall &call : record_syscalls([&] { result = c.call(); })) {
            if (call.op != "list") continue;
            const bool pairs_own = call.path.starts_with(kPrefixDir + "/") &&
                                   call.path.find('/', kPrefixDir.size() + 1) == std::string::npos;
            EXPECT_TRUE(pairs_own) << "listed " << call.path;
        }
        EXPECT_EQ(result, 0);
    }
}

}  // namespace
