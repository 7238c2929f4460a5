// The store operations that the crash-point and power-cut tests stop or cut short, with the
// state of two pairs before and after each, and the calls that must work on whatever a stop
// or a cut left.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hardening.h"
#include "store_support.h"

namespace drav::test::crash {

inline constexpr const char *kPrefix = "p";
inline const RETENTION_POLICY kOld = hardening::policy_of(1);
inline const RETENTION_POLICY kNew = hardening::policy_of(2);
inline const std::string kOldZone = "CET-1CEST,M3.5.0,M10.5.0/3";
inline const std::string kNewZone = "EST5EDT,M3.2.0,M11.1.0";

// A pair as its two reads report it.
struct PairState {
    int policy_result = 1;
    RETENTION_POLICY policy{};
    int zone_result = 1;
    std::string zone;
    bool operator==(const PairState &) const = default;
};

inline const PairState kAbsent{};
inline PairState whole(const RETENTION_POLICY &policy, const std::string &zone) {
    return {0, policy, 0, zone};
}
inline PairState policy_only(const RETENTION_POLICY &policy) {
    return {0, policy, 1, ""};
}

inline std::string text(const PairState &state) {
    auto record = [](int result, const std::string &value) {
        return result == 1 ? std::string("none") : result == 0 ? value : "FAILED";
    };
    const RETENTION_POLICY &p = state.policy;
    return "policy " +
           record(state.policy_result,
                  std::to_string(p.policyType) + "/" + std::to_string(p.hourlyRetainNum)) +
           ", zone " + record(state.zone_result, state.zone);
}

inline PairState read_pair(const char *name) {
    PairState state;
    state.policy_result = DRAVRETENTIONGetPolicyInfo(kPrefix, name, &state.policy);
    if (state.policy_result != 0) state.policy = {};
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    state.zone_result = DRAVRETENTIONGetPolicyTimezone(kPrefix, name, zone);
    state.zone = zone;
    return state;
}

// The two pairs that the operations touch.
using World = std::map<std::string, PairState>;
inline const std::vector<std::string> kNames = {"n", "m"};

inline World read_world() {
    World world;
    for (const std::string &name : kNames) world[name] = read_pair(name.c_str());
    return world;
}

inline std::string text(const World &world) {
    std::string out;
    for (const auto &[name, state] : world) out += "\n  " + name + ": " + text(state);
    return out;
}

inline void store_pair(const char *name, const RETENTION_POLICY &policy, const std::string &zone) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, name, &policy), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, name, zone.c_str()), 0);
}

inline int list_none(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extra) {
    *targets = static_cast<RETENTION_TARGET *>(malloc(1));
    *count = 0;
    *extra = 0;
    return *targets ? 0 : -1;
}

// Every kind of call on the pairs after a stop or a cut (where names it in the messages):
// writes, reads, a run, a rename and removes. They all succeed, and the prefix directory is
// empty afterwards: nothing that the operation left stays for good.
inline void expect_later_calls_work(const std::string &where) {
    for (const std::string &name : kNames) {
        const char *n = name.c_str();
        EXPECT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, n, &kNew), 0) << where << " " << n;
        EXPECT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, n, kNewZone.c_str()), 0)
            << where << " " << n;
        EXPECT_EQ(read_pair(n), whole(kNew, kNewZone)) << where << " " << n;
        EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, n, list_none, nullptr, nullptr), 0)
            << where << " " << n;
    }
    EXPECT_EQ(DRAVRETENTIONRenamePolicy(kPrefix, "n", "x"), 0) << where;
    for (const char *name : {"x", "m"})
        EXPECT_EQ(DRAVRETENTIONRemovePolicy(kPrefix, name), 0) << where << " " << name;
    EXPECT_EQ(entries(std::string(kStoreRoot) + "/" + kPrefix), std::vector<std::string>{})
        << where;
}

struct Scenario {
    const char *what;
    std::function<void()> setup;   // makes the state before, in a fresh store
    std::function<int()> operate;  // the operation: 0 when it succeeded
    World before, after;
};

// First writes, rewrites (of a damaged record too), renames (onto nothing and onto an empty
// directory) and a remove.
inline std::vector<Scenario> store_scenarios() {
    const World fresh = {{"n", kAbsent}, {"m", kAbsent}};
    const World stored = {{"n", whole(kOld, kOldZone)}, {"m", kAbsent}};
    return {
        {"the first policy write",
         [] {},
         [] { return DRAVRETENTIONSetPolicyInfo(kPrefix, "n", &kNew); },
         fresh,
         {{"n", policy_only(kNew)}, {"m", kAbsent}}},
        {"the first timezone write",
         [] {},
         [] { return DRAVRETENTIONSetPolicyTimezone(kPrefix, "n", kNewZone.c_str()); },
         fresh,
         {{"n", {1, {}, 0, kNewZone}}, {"m", kAbsent}}},
        {"a policy write",
         [] { store_pair("n", kOld, kOldZone); },
         [] { return DRAVRETENTIONSetPolicyInfo(kPrefix, "n", &kNew); },
         stored,
         {{"n", whole(kNew, kOldZone)}, {"m", kAbsent}}},
        {"a timezone write",
         [] { store_pair("n", kOld, kOldZone); },
         [] { return DRAVRETENTIONSetPolicyTimezone(kPrefix, "n", kNewZone.c_str()); },
         stored,
         {{"n", whole(kOld, kNewZone)}, {"m", kAbsent}}},
        {"a policy write over a damaged record",
         [] {
             store_pair("n", kOld, kOldZone);
             write_file(store_file(kPrefix, "n", "policy"), "#drav-sections 1\n[policy]\n");
         },
         [] { return DRAVRETENTIONSetPolicyInfo(kPrefix, "n", &kNew); },
         {{"n", {-1, {}, 0, kOldZone}}, {"m", kAbsent}},
         {{"n", whole(kNew, kOldZone)}, {"m", kAbsent}}},
        {"a rename",
         [] { store_pair("n", kOld, kOldZone); },
         [] { return DRAVRETENTIONRenamePolicy(kPrefix, "n", "m"); },
         stored,
         {{"n", kAbsent}, {"m", whole(kOld, kOldZone)}}},
        {"a rename onto an empty directory",
         [] {
             store_pair("n", kOld, kOldZone);
             ASSERT_EQ(mkdir(store_dir(kPrefix, "m").c_str(), 0755), 0);
         },
         [] { return DRAVRETENTIONRenamePolicy(kPrefix, "n", "m"); },
         stored,
         {{"n", kAbsent}, {"m", whole(kOld, kOldZone)}}},
        {"a remove", [] { store_pair("n", kOld, kOldZone); },
         [] { return DRAVRETENTIONRemovePolicy(kPrefix, "n"); }, stored, fresh},
    };
}

}  // namespace drav::test::crash
