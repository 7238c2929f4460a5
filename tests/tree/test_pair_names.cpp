// An empty prefix or name addresses no pair: every operation on a pair refuses it before it
// touches a file under either root, while the path functions keep composing it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store_support.h"

namespace {

using namespace drav::test;

// Reports success with zero targets, so a -1 from the run or batch entry cannot stem from a lister
// that failed.
int list_nothing(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *) {
    *targets = static_cast<RETENTION_TARGET *>(calloc(1, sizeof(RETENTION_TARGET)));
    *count = 0;
    return 0;
}

// Splices rest in as raw text after a comma, so rest must hold at least one complete member.
// Nothing is escaped: a prefix or name with a quote or backslash would break the document. With
// "", "n" and "\"x\": 0" the result is {"prefix": "", "name": "n", "x": 0}.
std::string pair_doc(const std::string &prefix, const std::string &name, const char *rest) {
    return "{\"prefix\": \"" + prefix + "\", \"name\": \"" + name + "\", " + rest + "}";
}

// One operation on the pair (prefix, name), with the result it gives for a refused pair.
struct Operation {
    const char *what;
    std::function<int(const char *prefix, const char *name)> call;
    // 0 for the two lock calls, which return nonzero when they succeed; -1 for the others.
    int refused;
};

// Each call keeps its buffers and handles local, so no entry depends on one that ran before. The
// two rename entries pass "x" for the other end, which leaves the pair under test as the only one
// that can be refused.
const Operation kOperations[] = {
    {"policy lock",
     [](const char *p, const char *n) {
         int handle = -1;
         return DRAVRETENTIONPolicyLock(p, n, CORE_LOCK_EXCLUSIVE, &handle);
     },
     0},
    {"timezone lock",
     [](const char *p, const char *n) {
         int handle = -1;
         return DRAVRETENTIONTimezoneLock(p, n, CORE_LOCK_SHARED, &handle);
     },
     0},
    {"get policy",
     [](const char *p, const char *n) {
         RETENTION_POLICY policy{};
         return DRAVRETENTIONGetPolicyInfo(p, n, &policy);
     },
     -1},
    {"set policy",
     [](const char *p, const char *n) {
         const RETENTION_POLICY policy =
             RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 3};
         return DRAVRETENTIONSetPolicyInfo(p, n, &policy);
     },
     -1},
    {"get timezone",
     [](const char *p, const char *n) {
         char buffer[RETENTION_TZ_BUF_SIZE];
         return DRAVRETENTIONGetPolicyTimezone(p, n, buffer);
     },
     -1},
    {"set timezone",
     [](const char *p, const char *n) { return DRAVRETENTIONSetPolicyTimezone(p, n, "UTC0"); }, -1},
    {"rename from",
     [](const char *p, const char *n) { return DRAVRETENTIONRenamePolicy(p, n, "x"); }, -1},
    {"rename to", [](const char *p, const char *n) { return DRAVRETENTIONRenamePolicy(p, "x", n); },
     -1},
    {"remove", [](const char *p, const char *n) { return DRAVRETENTIONRemovePolicy(p, n); }, -1},
    {"run",
     [](const char *p, const char *n) {
         return DRAVRETENTIONRunPolicy(p, n, list_nothing, nullptr, nullptr);
     },
     -1},
    {"batch",
     [](const char *p, const char *n) {
         // The list carries just the one name, so the result of the whole batch is the result for
         // this pair. The push takes the address of names, so the free must use the pointer as the
         // push left it.
         SZLIST *names = DLIBCSzListAlloc(0);
         DLIBCSzListPush(&names, n);
         const int result = DRAVRETENTIONRunPoliciesByIds(p, names, list_nothing, nullptr, nullptr);
         DLIBCSzListFree(names);
         return result;
     },
     -1},
    {"json get policy",
     [](const char *p, const char *n) {
         // Starts as null so that the DLIBCStrPut below gets a defined value even if a refused
         // call stores nothing.
         char *json = nullptr;
         const int result =
             DRAVRETENTIONJsonGetPolicyInfo(pair_doc(p, n, "\"x\": 0").c_str(), &json);
         DLIBCStrPut(json);
         return result;
     },
     -1},
    {"json get timezone",
     [](const char *p, const char *n) {
         char *json = nullptr;
         const int result =
             DRAVRETENTIONJsonGetPolicyTimezone(pair_doc(p, n, "\"x\": 0").c_str(), &json);
         DLIBCStrPut(json);
         return result;
     },
     -1},
    {"json set policy",
     [](const char *p, const char *n) {
         // A full policy stands beside the pair, so that a missing member is not what gets the
         // document refused.
         return DRAVRETENTIONJsonSetPolicyInfo(
             pair_doc(p, n,
                      "\"policyType\": 1, \"hourly\": 0, \"daily\": 3, \"weekly\": 0, "
                      "\"monthly\": 0, \"yearly\": 0, \"recently\": 0")
                 .c_str());
     },
     -1},
    {"json set timezone",
     [](const char *p, const char *n) {
         return DRAVRETENTIONJsonSetPolicyTimezone(pair_doc(p, n, "\"posixTz\": \"UTC0\"").c_str());
     },
     -1},
};

TEST(PairNames, EveryPairOperationRefusesAnEmptyPrefixOrName) {
    struct Pair {
        const char *prefix, *name;
    };
    for (const Pair &pair : {Pair{"", "n"}, Pair{"p", ""}, Pair{"", ""}}) {
        for (const Operation &op : kOperations) {
            SCOPED_TRACE(std::string(op.what) + " on (\"" + pair.prefix + "\", \"" + pair.name +
                         "\")");
            // Without this, the CORE_ERR_BAD_ARGUMENT of the previous operation would satisfy the
            // check below for an operation that sets no error.
            clear_error();
            EXPECT_EQ(op.call(pair.prefix, pair.name), op.refused);
            EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
            // Checked after each operation rather than once at the end, so the trace names the one
            // that touched a root.
            expect_no_root_touched();
        }
    }
    // The path functions still compose the empty component.
    char *dir = DRAVRETENTIONConfigDirGet("/r", "p", "");
    ASSERT_NE(dir, nullptr);
    // The separator before the name is written even when the name is empty: "/r", "p" and "" give
    // "/r/p/".
    EXPECT_STREQ(dir, "/r/p/");
    DLIBCStrPut(dir);
}

// What an empty component used to reach: the prefix directory of another pair's records, and
// a file named like a pair's directory.
TEST(PairNames, EmptyComponentsLeaveOtherPairsAlone) {
    const RETENTION_POLICY policy =
        RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 3};
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "a", &policy), 0);
    // With the empty prefix composed, the source would be the store root's own entry "tank", which
    // is the directory holding pair ("tank", "a"); a rename would carry it off to "x".
    EXPECT_EQ(DRAVRETENTIONRenamePolicy("", "tank", "x"), -1);
    EXPECT_EQ(DRAVRETENTIONRemovePolicy("tank", ""), -1);
    // Here the composed file would be tank/policy, directly in the prefix directory, which the
    // next check looks for.
    EXPECT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "", &policy), -1);
    EXPECT_FALSE(exists(std::string(kStoreRoot) + "/tank/policy"));
    EXPECT_FALSE(exists(std::string(kStoreRoot) + "/x"));
    RETENTION_POLICY read{};
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "a", &read), 0);
    EXPECT_EQ(fields(read), fields(policy));
    // "policy" is an ordinary name and needs a directory at tank/policy. A stray record file left
    // there by the empty name would stand in its way.
    EXPECT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "policy", &policy), 0);
}

}  // namespace
