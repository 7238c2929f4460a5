// Each store operation stopped at each of its crash points in turn: a child runs the operation
// and ends just before its k-th call that changes or syncs a file or a directory, for k = 1, 2,
// ... until the operation gets through. After every stop the store holds the state from before
// the operation or the one after it, each record whole, each pair whole or gone; and every kind
// of later call works on it and leaves nothing behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hardening.h"
#include "store_support.h"
#include "syscall_recorder.h"

namespace {

using namespace drav::test;
using namespace drav::test::hardening;

constexpr const char *kPrefix = "p";
const RETENTION_POLICY kOld = policy_of(1);
const RETENTION_POLICY kNew = policy_of(2);
const std::string kOldZone = "CET-1CEST,M3.5.0,M10.5.0/3";
const std::string kNewZone = "EST5EDT,M3.2.0,M11.1.0";

// A pair as its two reads report it.
struct PairState {
    int policy_result = 1;
    RETENTION_POLICY policy{};
    int zone_result = 1;
    std::string zone;
    bool operator==(const PairState &) const = default;
};

const PairState kAbsent{};
PairState whole(const RETENTION_POLICY &policy, const std::string &zone) {
    return {0, policy, 0, zone};
}
PairState policy_only(const RETENTION_POLICY &policy) {
    return {0, policy, 1, ""};
}

std::string text(const PairState &state) {
    auto record = [](int result, const std::string &value) {
        return result == 1 ? std::string("none") : result == 0 ? value : "FAILED";
    };
    const RETENTION_POLICY &p = state.policy;
    return "policy " +
           record(state.policy_result,
                  std::to_string(p.policyType) + "/" + std::to_string(p.hourlyRetainNum)) +
           ", zone " + record(state.zone_result, state.zone);
}

PairState read_pair(const char *name) {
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
const std::vector<std::string> kNames = {"n", "m"};

World read_world() {
    World world;
    for (const std::string &name : kNames) world[name] = read_pair(name.c_str());
    return world;
}

std::string text(const World &world) {
    std::string out;
    for (const auto &[name, state] : world) out += "\n  " + name + ": " + text(state);
    return out;
}

void store_pair(const char *name, const RETENTION_POLICY &policy, const std::string &zone) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, name, &policy), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, name, zone.c_str()), 0);
}

int list_none(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extra) {
    *targets = static_cast<RETENTION_TARGET *>(malloc(1));
    *count = 0;
    *extra = 0;
    return *targets ? 0 : -1;
}

std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *stream = opendir(dir.c_str())) {
        while (const struct dirent *entry = readdir(stream))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(stream);
    }
    return names;
}

// Every kind of call on the pairs after a stop: writes, reads, a run, a rename and removes.
// They all succeed, and the prefix directory is empty afterwards: nothing that the stopped
// operation left stays for good.
void expect_later_calls_work(long k) {
    for (const std::string &name : kNames) {
        const char *n = name.c_str();
        EXPECT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, n, &kNew), 0) << "k=" << k << " " << n;
        EXPECT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, n, kNewZone.c_str()), 0)
            << "k=" << k << " " << n;
        EXPECT_EQ(read_pair(n), whole(kNew, kNewZone)) << "k=" << k << " " << n;
        EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, n, list_none, nullptr, nullptr), 0)
            << "k=" << k << " " << n;
    }
    EXPECT_EQ(DRAVRETENTIONRenamePolicy(kPrefix, "n", "x"), 0) << "k=" << k;
    for (const char *name : {"x", "m"})
        EXPECT_EQ(DRAVRETENTIONRemovePolicy(kPrefix, name), 0) << "k=" << k << " " << name;
    EXPECT_EQ(entries_of(std::string(kStoreRoot) + "/" + kPrefix), std::vector<std::string>{})
        << "k=" << k;
}

struct Scenario {
    const char *what;
    std::function<void()> setup;   // makes the state before, in a fresh store
    std::function<int()> operate;  // the operation: 0 when it succeeded
    World before, after;
};

// Stops the operation at every crash point in turn, then lets it run through; returns how many
// crash points it has.
long run_scenario(const Scenario &scenario) {
    const long kLimit = 1000;
    for (long k = 1; k <= kLimit; ++k) {
        wipe_roots();
        scenario.setup();
        if (::testing::Test::HasFatalFailure()) return k;
        EXPECT_EQ(read_world(), scenario.before) << scenario.what << ": setup";
        const pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return k;
        }
        if (pid == 0) {
            crash_before_call(k);
            _exit(scenario.operate() == 0 ? 0 : 1);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        const World world = read_world();
        if (WIFEXITED(status) && WEXITSTATUS(status) == kCrashExit) {
            EXPECT_TRUE(world == scenario.before || world == scenario.after)
                << scenario.what << ", stopped before call " << k << ":" << text(world)
                << "\nneither the state before:" << text(scenario.before)
                << "\nnor the one after:" << text(scenario.after);
            expect_later_calls_work(k);
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << scenario.what << " failed when not stopped (status " << status << ")";
        EXPECT_EQ(world, scenario.after) << scenario.what << ":" << text(world);
        expect_later_calls_work(k);
        return k - 1;
    }
    ADD_FAILURE() << scenario.what << ": more than " << kLimit << " crash points";
    return kLimit;
}

TEST(CrashPoints, EveryStopOfEveryStoreOperationLeavesTheStateBeforeOrAfter) {
    const World fresh = {{"n", kAbsent}, {"m", kAbsent}};
    const World stored = {{"n", whole(kOld, kOldZone)}, {"m", kAbsent}};
    const std::vector<Scenario> scenarios = {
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
    std::string counts;
    for (const Scenario &scenario : scenarios) {
        const long points = run_scenario(scenario);
        counts += std::string(counts.empty() ? "" : " ") + "\"" + scenario.what +
                  "\"=" + std::to_string(points);
        if (HasFatalFailure()) return;
    }
    figures("crash_points", counts);
}

}  // namespace
