// The within rule as callers use it: every target less than keepWithin seconds older than the
// newest is retained whatever the other rules say, through the plan and the retention run: the
// boundary, no rule at 0, a duration longer than the history, locks, the extra drop, the period
// rules and the recent rule beside it, and the same verdict from the run as from the plan. The
// random inputs against the reference model are in unit_engine_differential.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dravretention.h"
#include "retention_helpers.h"
#include "support.h"

namespace {

using drav::test::clear_error;
using drav::test::target;

constexpr uint32_t kHourly = RETENTION_REASON_HOURLY, kDaily = RETENTION_REASON_DAILY,
                   kRecent = RETENTION_REASON_RECENT, kLocked = RETENTION_REASON_LOCKED,
                   kNewest = RETENTION_REASON_NEWEST_HOUR, kAll = RETENTION_REASON_ALL,
                   kWithin = RETENTION_REASON_WITHIN;
constexpr uint64_t kHour = 3600, kDay = 86400;
constexpr uint64_t kT0 = 1717977600;  // 2024-06-10T00:00:00Z

// Locked targets only: what the within rule adds shows alone.
constexpr RETENTION_POLICY kLockedOnly{.policyType = 0x2};

std::vector<uint32_t> plan_within(const RETENTION_POLICY &policy, int32_t drop, uint64_t within,
                                  const std::vector<RETENTION_TARGET> &targets,
                                  int expected_result = 0) {
    std::vector<uint32_t> reasons(targets.size() + 1, 0xdeadbeef);
    clear_error();
    EXPECT_EQ(DRAVRETENTIONPlanTargetsWithin(&policy, "UTC0", drop, within, targets.data(),
                                             static_cast<uint32_t>(targets.size()), reasons.data()),
              expected_result);
    EXPECT_EQ(reasons.back(), 0xdeadbeefu);
    reasons.pop_back();
    return reasons;
}

// The example of the manual: a snapshot every 12 hours from 1 June 00:00 to 10 June 00:00 UTC,
// the first of each of the 3 newest days kept, and everything of the last 2 days.
std::vector<RETENTION_TARGET> every_twelve_hours() {
    std::vector<RETENTION_TARGET> targets;
    for (uint64_t i = 0; i < 19; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "snap-%02llu-%02llu",
                      1 + static_cast<unsigned long long>(i / 2),
                      static_cast<unsigned long long>(i % 2 * 12));
        targets.push_back(target(id, kT0 - 9 * kDay + i * 12 * kHour));
    }
    return targets;
}
constexpr RETENTION_POLICY kDailyThree{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 3};

class KeepWithin : public testing::Test {
protected:
    void SetUp() override { drav::test::set_caller_tz("UTC0"); }
};

TEST_F(KeepWithin, PlanKeepsWhatIsYoungerThanTheDurationBeforeTheNewest) {
    struct Case {
        const char *name;
        RETENTION_POLICY policy;
        int32_t drop;
        uint64_t within;
        std::vector<RETENTION_TARGET> targets;  // in the caller's order
        std::vector<uint32_t> reasons;          // by the caller's index
    };
    const Case cases[] = {
        // Younger than the duration: one second less old is within, the duration's age is not.
        {"the boundary",
         kLockedOnly,
         0,
         kDay,
         {target("n", kT0), target("at", kT0 - kDay), target("in", kT0 - kDay + 1)},
         {kWithin, 0, kWithin}},
        {"0: no rule", kLockedOnly, 0, 0, {target("a", kT0 - 1), target("n", kT0)}, {0, 0}},
        // Counted back from the newest target, not from now: a host that stopped long ago
        // keeps its last day.
        {"from the newest, equal times included",
         kLockedOnly,
         0,
         kDay,
         {target("old", 1000), target("n2", 90000), target("n1", 90000), target("d", 4000)},
         {0, kWithin, kWithin, kWithin}},
        {"longer than the history",
         kLockedOnly,
         0,
         UINT64_MAX,
         {target("a", 0), target("b", kT0), target("c", uint64_t{1} << 40)},
         {kWithin, kWithin, kWithin}},
        {"locks keep their own reason",
         kLockedOnly,
         0,
         kHour,
         {target("old", kT0 - kDay, 1), target("new", kT0, 1), target("mid", kT0 - 60)},
         {kLocked, kLocked | kWithin, kWithin}},
        // The extra drop passes the targets within over, as locked ones, and does not count
        // them: with 2 to drop only the one recent target outside goes.
        {"the extra drop passes them over",
         {.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 3},
         2,
         15,
         {target("t0", kT0), target("t1", kT0 + 10), target("t2", kT0 + 20), target("t3", kT0 + 30),
          target("t4", kT0 + 40)},
         {0, 0, 0, kRecent | kWithin, kRecent | kWithin}},
        {"the whole drop",
         {.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 5},
         INT32_MAX,
         15,
         {target("t0", kT0, 1), target("t1", kT0 + 10), target("t2", kT0 + 20),
          target("t3", kT0 + 30), target("t4", kT0 + 40)},
         {kLocked | kRecent, 0, 0, kRecent | kWithin, kRecent | kWithin}},
        // The newest hour and the period counts are as without the rule: 11:10 is still the
        // one hour that the hourly rule keeps, 10:40 is kept only for being within 3 hours.
        {"beside the period rules",
         {.policyType = RETENTION_TYPE_PERIODIC, .hourlyRetainNum = 1},
         0,
         3 * kHour,
         {target("10:05", kT0 + 36300), target("10:40", kT0 + 38400), target("11:10", kT0 + 40200),
          target("13:30", kT0 + 48600)},
         {0, kWithin, kHourly | kWithin, kNewest | kWithin}},
        {"beside retain-all",
         {.policyType = 0x10},
         0,
         kHour,
         {target("a", kT0), target("b", kT0 + 2 * kHour)},
         {kAll, kAll | kWithin}},
        // Retention off: a run does not even list the targets.
        {"policy type 0", {.policyType = 0}, 0, kDay, {target("a", kT0)}, {kAll}},
        // No 2038 bound of its own: only the period rules place times in local time.
        {"times past 2038",
         {.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 1},
         0,
         kDay,
         {target("a", uint64_t{1} << 40), target("b", (uint64_t{1} << 40) - kDay)},
         {kRecent | kWithin, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan_within(c.policy, c.drop, c.within, c.targets), c.reasons);
    }

    // The worked example of the manual: the three daily snapshots, the last two days, and
    // 8 June 00:00, exactly two days old, for its day alone.
    std::vector<uint32_t> expected(19, 0);
    expected[12] = kDaily;            // 7 June 00:00
    expected[14] = kDaily;            // 8 June 00:00
    expected[15] = kWithin;           // 8 June 12:00
    expected[16] = kDaily | kWithin;  // 9 June 00:00
    expected[17] = kWithin;           // 9 June 12:00
    expected[18] = kNewest | kWithin;
    EXPECT_EQ(plan_within(kDailyThree, 0, 2 * kDay, every_twelve_hours()), expected);
}

// keepWithin 0 is the plan of today, also where it fails.
TEST_F(KeepWithin, ZeroIsThePlanWithoutTheRule) {
    const std::vector<RETENTION_TARGET> targets = every_twelve_hours();
    std::vector<uint32_t> plain(targets.size());
    ASSERT_EQ(DRAVRETENTIONPlanTargets(&drav::test::kFullPolicy, "UTC0", 3, targets.data(),
                                       static_cast<uint32_t>(targets.size()), plain.data()),
              0);
    EXPECT_EQ(plan_within(drav::test::kFullPolicy, 3, 0, targets), plain);

    const std::vector<RETENTION_TARGET> late = {target("a", 1000), target("b", 2147483648ULL)};
    plan_within(kDailyThree, 0, kDay, late, -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    clear_error();
    RETENTION_TARGET one = target("a", 1000);
    uint32_t word = 7;
    EXPECT_EQ(DRAVRETENTIONPlanTargetsWithin(nullptr, "", 0, kDay, &one, 1, &word), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(word, 7u);
}

// The prune-all guard: the within rule spares the last targets, as the newest hour spares the
// last hour's, and is no keep of the policy's, so that a policy that keeps nothing still trips
// the guard when a duration is given; a policy that keeps something passes, and so does a
// plan that prunes nothing.
TEST_F(KeepWithin, TheGuardJudgesThePolicyBeyondTheDuration) {
    const std::vector<RETENTION_TARGET> targets = every_twelve_hours();
    struct Case {
        const char *name;
        RETENTION_POLICY policy;
        uint64_t within;
        uint32_t problems;
        const char *text;  // the start of the sentence; nullptr: none
    };
    const Case cases[] = {
        {"no rule", kLockedOnly, 2 * kDay,
         RETENTION_PROBLEM_PRUNES_ALL | RETENTION_PROBLEM_TYPE_BITS,
         "the policy prunes every unlocked target but those within the keep-within duration (15 "
         "of 19 targets): policy type 2 holds 0x2"},
        {"counts of 0",
         {.policyType = RETENTION_TYPE_PERIODIC},
         2 * kDay,
         RETENTION_PROBLEM_PRUNES_ALL | RETENTION_PROBLEM_KEEPS_NOTHING,
         "the policy prunes every unlocked target but the newest hour's and those within the "
         "keep-within duration (15 of 19 targets): the rules keep no unlocked target beyond the "
         "newest hour and the keep-within duration (policy type 1: "},
        {"daily", kDailyThree, 2 * kDay, 0, nullptr},
        {"nothing pruned", kLockedOnly, 9 * kDay + 1, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> reasons = plan_within(c.policy, 0, c.within, targets);
        RETENTION_PLAN_CHECK check{};
        char *text = nullptr;
        ASSERT_EQ(DRAVRETENTIONCheckPlan(&c.policy, 0, targets.data(),
                                         static_cast<uint32_t>(targets.size()), reasons.data(),
                                         nullptr, &check, &text),
                  0);
        EXPECT_EQ(check.problems, c.problems);
        if (c.text != nullptr) {
            ASSERT_NE(text, nullptr);
            EXPECT_TRUE(std::string(text).starts_with(c.text)) << text;
        } else {
            EXPECT_EQ(text, nullptr);
        }
        DLIBCStrPut(text);
    }
}

// ---- the run ----

const std::vector<RETENTION_TARGET> *g_listing = nullptr;

int list_copy(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extraDropNum) {
    const size_t n = g_listing->size();
    *targets = static_cast<RETENTION_TARGET *>(std::malloc((n + 1) * sizeof(RETENTION_TARGET)));
    if (*targets == nullptr) return -1;
    if (n != 0) std::memcpy(*targets, g_listing->data(), n * sizeof(RETENTION_TARGET));
    *count = static_cast<uint32_t>(n);
    *extraDropNum = 0;
    return 0;
}

std::vector<std::string> run_within(uint64_t within) {
    SZLIST *ids = DLIBCSzListAlloc(0);
    clear_error();
    EXPECT_EQ(DRAVRETENTIONRunPolicyWithin("vol", "home", within, list_copy, nullptr, &ids), 0);
    std::vector<std::string> out;
    for (int32_t i = 0; i < ids->count; ++i) out.emplace_back(DLIBCSzListGet(ids, i));
    DLIBCSzListFree(ids);
    return out;
}

TEST_F(KeepWithin, TheRunReportsWhatThePlanDoesNotRetain) {
    const std::vector<RETENTION_TARGET> targets = every_twelve_hours();
    g_listing = &targets;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("vol", "home", &kDailyThree), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("vol", "home", "UTC0"), 0);
    for (uint64_t within : {uint64_t{0}, 2 * kDay, 2 * kDay + 1, 30 * kDay}) {
        SCOPED_TRACE(within);
        const std::vector<uint32_t> reasons = plan_within(kDailyThree, 0, within, targets);
        std::vector<std::string> expected;
        for (size_t i = 0; i < targets.size(); ++i)
            if (reasons[i] == 0) expected.emplace_back(targets[i].id);
        EXPECT_EQ(run_within(within), expected);
    }
    // Without the rule the run is DRAVRETENTIONRunPolicy's; with it, 12:00 of the last two
    // days stay.
    SZLIST *ids = DLIBCSzListAlloc(0);
    ASSERT_EQ(DRAVRETENTIONRunPolicy("vol", "home", list_copy, nullptr, &ids), 0);
    std::vector<std::string> plain;
    for (int32_t i = 0; i < ids->count; ++i) plain.emplace_back(DLIBCSzListGet(ids, i));
    DLIBCSzListFree(ids);
    EXPECT_EQ(run_within(0), plain);
    std::vector<std::string> within = run_within(2 * kDay);
    EXPECT_EQ(plain.size(), within.size() + 2);
    EXPECT_EQ(plain.back(), "snap-09-12");
    EXPECT_EQ(within.back(), "snap-07-12");

    clear_error();
    EXPECT_EQ(DRAVRETENTIONRunPolicyWithin("vol", nullptr, kDay, list_copy, nullptr, nullptr), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    g_listing = nullptr;
}

}  // namespace
