// The guards as a front end calls them: the problems of a policy and their sentences, the
// prune-all verdict of plans made by the library's own plan, two targets of one id, the words
// for a zone a run cannot use, and the names of the problem bits. The front ends' use of them
// (tool, Python, Ansible alike) is held by tests/python/test_parity.py.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dravretention.h"
#include "retention_helpers.h"
#include "support.h"

namespace {

using drav::test::clear_error;
using drav::test::rerun_case_with;

// Holds the library's checks to exact results, mostly through tables of cases whose expected
// sentences are compared word for word. A policy is checked alone first, then together with the
// targets and reasons that DRAVRETENTIONPlanTargets produced for it; ids, zones and problem names
// have tests of their own. Problems are bit masks, and a sentence comes back in a string that the
// caller releases with DLIBCStrPut. A text pointer must be null when handed in, which several
// tests prove by passing one that is not.
constexpr uint32_t kTypeBits = RETENTION_PROBLEM_TYPE_BITS,
                   kUnused = RETENTION_PROBLEM_UNUSED_COUNT,
                   kNothing = RETENTION_PROBLEM_KEEPS_NOTHING, kDrop = RETENTION_PROBLEM_EXTRA_DROP,
                   kAll = RETENTION_PROBLEM_PRUNES_ALL, kNewest = RETENTION_PROBLEM_PRUNES_NEWEST;
// The common tail of every sentence about stray type bits, kept once so that the expected texts
// below agree on it.
constexpr const char *kRuleBitsText =
    "; the rule bits are 0x1 (periodic) and 0x4 (recent), and 0 turns retention off";

// Counts that are not passed stay 0, as do the weekly, monthly and yearly ones, which cannot be
// passed at all. So policy(1) is the periodic rule with nothing to keep, and policy(4, 0, 0, 2)
// the recent rule with a count of 2.
RETENTION_POLICY policy(int32_t type, uint32_t hourly = 0, uint32_t daily = 0,
                        uint32_t recently = 0) {
    RETENTION_POLICY p{};
    p.policyType = type;
    p.hourlyRetainNum = hourly;
    p.dailyRetainNum = daily;
    p.recentlyRetainNum = recently;
    return p;
}

// The sentence of one problem, or "" when the call fails.
std::string sentence(const RETENTION_POLICY &p, uint32_t given, uint32_t problem) {
    // Starts as null because the call refuses a pointer that already holds something.
    char *text = nullptr;
    if (DRAVRETENTIONDescribePolicyProblem(&p, given, problem, &text) != 0) return "";
    // Copied before the release below, after which the library's string must not be read.
    std::string s = text;
    DLIBCStrPut(text);
    return s;
}

// Runs each case through the check and then asks for the sentence of every possible bit, so that
// check and description must agree on which problems the policy has.
TEST(Guards, APolicysProblemsAndTheirSentences) {
    struct Case {
        const char *what;
        RETENTION_POLICY policy;
        // RETENTION_REASON_ bits of the counts the caller named outright. They tell a 0 that was
        // asked for from a 0 that was merely left alone, which the policy itself cannot show.
        uint32_t given;
        uint32_t problems;
        // RETENTION_REASON_ bits of the counts expected to have no effect.
        uint32_t unused;
        std::vector<std::string> sentences;  // one per problem bit, lowest first
    };
    // Type 2 has a bit within 0xf but no rule, so everything unlocked goes. Type 48 is 0x30 and
    // has no bit within 0xf, so everything stays. The two cases need different sentences although
    // neither turns a rule on.
    const std::string type2 =
        "policy type 2 holds 0x2, which is no rule: with no rule on, the library keeps only the "
        "locked targets and prunes all others" +
        std::string(kRuleBitsText);
    // A count is unused when its rule is off and it is either not 0 or was given. In policy(0, 3,
    // 0, 2) with daily given, hourly 3 and recently 2 qualify by value and daily 0 by being given;
    // the advice follows suit, setting the first two to 0 and leaving daily out. With its rule on,
    // a given 0 is not unused, and the last case expects the same sentence as when no count is
    // given.
    const Case cases[] = {
        {"retention off", policy(0), 0, 0, 0, {}},
        {"a daily count", policy(1, 0, 7), 0, 0, 0, {}},
        {"both rules, one keeps", policy(5, 0, 7, 0), 0, 0, 0, {}},
        {"periodic, every count 0",
         policy(1),
         0,
         kNothing,
         0,
         {"the rules keep nothing (policy type 1: hourly 0, daily 0, weekly 0, monthly 0 and "
          "yearly 0), so a run keeps only the newest hour's targets and the locked ones and "
          "prunes all others"}},
        {"recent, count 0",
         policy(4),
         0,
         kNothing,
         0,
         {"the rules keep nothing (policy type 4: recently 0), so a run keeps only the locked "
          "targets and prunes all others"}},
        {"a type of no rule",
         policy(2),
         0,
         kTypeBits | kNothing,
         0,
         {type2,
          "no rule is on (policy type 2), so a run keeps only the locked targets and "
          "prunes all others"}},
        {"a stray bit beside a rule",
         policy(3, 0, 7),
         0,
         kTypeBits,
         0,
         {"policy type 3 holds 0x2, which is no rule: the library ignores it" +
          std::string(kRuleBitsText)}},
        {"no bit of 0xf",
         policy(48),
         0,
         kTypeBits,
         0,
         {"policy type 48 holds 0x10 and 0x20, which are no rules: with no bit of 0xf set, the "
          "library keeps every target" +
          std::string(kRuleBitsText)}},
        {"the sign bit",
         policy(INT32_MIN),
         0,
         kTypeBits,
         0,
         {"policy type -2147483648 holds 0x80000000, which is no rule: with no bit of 0xf set, "
          "the library keeps every target" +
          std::string(kRuleBitsText)}},
        {"a count without its rule",
         policy(4, 0, 7, 2),
         0,
         kUnused,
         RETENTION_REASON_DAILY,
         {"daily 7 has no effect: policy type 4 has no periodic rule; turn the periodic rule on, "
          "or set daily to 0"}},
        {"counts of both rules, retention off",
         policy(0, 3, 0, 2),
         RETENTION_REASON_DAILY,
         kUnused,
         RETENTION_REASON_HOURLY | RETENTION_REASON_DAILY | RETENTION_REASON_RECENT,
         {"hourly 3, daily 0 and recently 2 have no effect: policy type 0 has no periodic rule "
          "and no recent rule; turn the periodic and recent rules on, or set hourly and "
          "recently to 0 and leave daily out"}},
        {"a count given as 0 with its rule off",
         policy(4, 0, 0, 2),
         RETENTION_REASON_DAILY,
         kUnused,
         RETENTION_REASON_DAILY,
         {"daily 0 has no effect: policy type 4 has no periodic rule; turn the periodic rule on, "
          "or leave daily out"}},
        {"a count given as 0 with its rule on",
         policy(1, 0, 0),
         RETENTION_REASON_DAILY,
         kNothing,
         0,
         {sentence(policy(1), 0, kNothing)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with values that no case expects, so a field the call fails to write shows up in
        // the comparison.
        RETENTION_POLICY_CHECK check{0xdead, 0xbeef};
        clear_error();
        ASSERT_EQ(DRAVRETENTIONCheckPolicy(&c.policy, c.given, &check), 0);
        EXPECT_EQ(check.problems, c.problems);
        EXPECT_EQ(check.unusedCounts, c.unused);
        std::vector<std::string> said;
        // Visits all 32 bits, lowest first, which is the order of the expected sentences. Shifting
        // the top bit out of an unsigned value gives 0 and ends the loop.
        for (uint32_t bit = 1; bit != 0; bit <<= 1) {
            if ((c.problems & bit) != 0) {
                said.push_back(sentence(c.policy, c.given, bit));
            } else {
                // A bit the policy does not have is a bad argument, as is any other.
                char *text = nullptr;
                clear_error();
                EXPECT_EQ(DRAVRETENTIONDescribePolicyProblem(&c.policy, c.given, bit, &text), -1);
                EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
                EXPECT_EQ(text, nullptr);
            }
        }
        EXPECT_EQ(said, c.sentences);
    }
}

// Each call has the error cleared before it, so the code that refused reads can only come from
// that call.
TEST(Guards, PolicyChecksRefuseBadArguments) {
    const RETENTION_POLICY p = policy(2);
    RETENTION_POLICY_CHECK check{};
    // Stands for a string the caller still holds. It is a local array, so it must never reach
    // DLIBCStrPut.
    char held[] = "held";
    char *text = held;
    // The call is the lambda's argument and is therefore complete before the error code is read.
    const auto refused = [](int result) {
        return result == -1 && DLIBCErrGet() == CORE_ERR_BAD_ARGUMENT;
    };
    clear_error();
    EXPECT_TRUE(refused(DRAVRETENTIONCheckPolicy(nullptr, 0, &check)));
    clear_error();
    EXPECT_TRUE(refused(DRAVRETENTIONCheckPolicy(&p, 0, nullptr)));
    clear_error();
    // A given bit that is no count's.
    EXPECT_TRUE(refused(DRAVRETENTIONCheckPolicy(&p, RETENTION_REASON_LOCKED, &check)));
    clear_error();
    // Policy type 2 does have this problem and the bit is a single one, so only the text pointer
    // that is not null can be the reason for the refusal.
    EXPECT_TRUE(refused(DRAVRETENTIONDescribePolicyProblem(&p, 0, kTypeBits, &text)));
    EXPECT_EQ(text, held);
    clear_error();
    EXPECT_TRUE(refused(DRAVRETENTIONDescribePolicyProblem(&p, 0, kTypeBits | kNothing, nullptr)));
    text = nullptr;
    clear_error();
    // Both bits are problems of this policy, and text is null again, so what is refused is asking
    // for two problems in one call.
    EXPECT_TRUE(refused(DRAVRETENTIONDescribePolicyProblem(&p, 0, kTypeBits | kNothing, &text)));
    EXPECT_EQ(text, nullptr);
}

// Shortens the support helper of the same name for tests that need only an id, a time and perhaps
// a user lock; the last two arguments stay 0.
RETENTION_TARGET target(const char *id, uint64_t time, int32_t user_lock = 0) {
    return drav::test::target(id, time, user_lock, 0, 0);
}

// count targets an hour apart from t0, named h0, h1, ...; those in locked locked.
std::vector<RETENTION_TARGET> hourly(int count, std::set<int> locked = {}) {
    std::vector<RETENTION_TARGET> targets;
    // The first time is 18752 times 86400, so it falls on midnight UTC, and a list of up to 24
    // targets stays within one day of the zone UTC0. That is why a daily count of 1 keeps just one
    // target of hourly(10) besides the newest hour's. The lock is 1 for an index found in locked
    // and 0 for the others.
    for (int i = 0; i < count; ++i)
        targets.push_back(target(("h" + std::to_string(i)).c_str(),
                                 1620172800 + static_cast<uint64_t>(i) * 3600, locked.contains(i)));
    return targets;
}

// Plans each case with the library itself, then checks that plan. The verdict rests on the targets
// and not on the policy alone: a daily count is no problem in itself, yet it counts as keeping
// nothing when the target it keeps is locked anyway.
TEST(Guards, PlansThatKeepNothingBeyondTheNewestHour) {
    struct Case {
        const char *what;
        RETENTION_POLICY policy;
        // How many targets the run is to drop beyond what the rules prune. It goes into the
        // verdict plan and the check, while the plan for the reasons uses 0.
        int32_t drop;
        std::vector<RETENTION_TARGET> targets;
        uint32_t problems;
        std::string text;
        // The leading 0 of each row only fills the field ahead of these four; the expected problem
        // bits stand in problems above. keptByRules ignores the extra drop, and newest is an index
        // into targets, 0 for an empty list.
        RETENTION_PLAN_CHECK counts;  // unlocked, unlockedPruned, keptByRules, newest
    };
    // Take hourly(10) with a daily count of 1. The rules keep h0 for the day and h9 for the newest
    // hour, so 8 are pruned and nothing is wrong. An extra drop of 1 takes h0 too: 9 are pruned,
    // keptByRules stays 2, and only the newest hour is left, which is the problem. In hourly(5,
    // {0}) the daily keep is the locked h0, so of the 4 unlocked targets only h4 stays and 3 go.
    const Case cases[] = {
        {"periodic, every count 0: the newest hour alone",
         policy(1),
         0,
         hourly(10),
         kAll | kNothing,
         "the policy prunes every unlocked target but the newest hour's (9 of 10 targets): the "
         "rules keep no unlocked target beyond the newest hour (policy type 1: hourly 0, daily 0, "
         "weekly 0, monthly 0 and yearly 0)",
         {0, 10, 9, 1, 9}},
        {"a daily count keeps", policy(1, 0, 1), 0, hourly(10), 0, "", {0, 10, 8, 2, 9}},
        {"recent, count 0",
         policy(4),
         0,
         hourly(3),
         kAll | kNewest | kNothing,
         "the policy prunes every unlocked target (3 of 3 targets): the rules keep no unlocked "
         "target (policy type 4: recently 0)",
         {0, 3, 3, 0, 2}},
        {"an extra drop of what the daily rule keeps",
         policy(1, 0, 1),
         1,
         hourly(10),
         kAll | kDrop,
         "the policy prunes every unlocked target but the newest hour's (9 of 10 targets): the "
         "extra drop of 1 is as large as what the rules keep unlocked beyond the newest hour (1 "
         "target)",
         {0, 10, 9, 2, 9}},
        {"an extra drop of everything",
         policy(1, 0, 1),
         5,
         hourly(3),
         kAll | kNewest | kDrop,
         "the policy prunes every unlocked target (3 of 3 targets): the extra drop of 5 is as "
         "large as what the rules keep unlocked (2 targets)",
         {0, 3, 3, 2, 2}},
        {"the daily keep falls on a locked target",
         policy(1, 0, 1),
         0,
         hourly(5, {0}),
         kAll | kNothing,
         "the policy prunes every unlocked target but the newest hour's (3 of 5 targets): the "
         "rules keep no unlocked target beyond the newest hour (policy type 1: hourly 0, daily 1, "
         "weekly 0, monthly 0 and yearly 0)",
         {0, 4, 3, 1, 4}},
        {"a type of no rule",
         policy(2),
         0,
         hourly(3, {1}),
         kAll | kNewest | kTypeBits,
         "the policy prunes every unlocked target (2 of 3 targets): policy type 2 holds 0x2, "
         "which is no rule: with no rule on, the library keeps only the locked targets and "
         "prunes all others" +
             std::string(kRuleBitsText),
         {0, 2, 2, 0, 2}},
        {"only locked targets", policy(4), 0, hourly(2, {0, 1}), 0, "", {0, 0, 0, 0, 1}},
        {"no targets", policy(4), 0, {}, 0, "", {0, 0, 0, 0, 0}},
        {"retention off", policy(0), 0, hourly(3), 0, "", {0, 3, 0, 3, 2}},
        {"equal times: the last listed is the newest",
         policy(4, 0, 0, 1),
         0,
         {target("b", 100), target("a", 100)},
         0,
         "",
         {0, 2, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto n = static_cast<uint32_t>(c.targets.size());
        // One element more than needed, so that data() is a real address even for the case without
        // targets.
        std::vector<uint32_t> reasons(n + 1), verdict(n + 1);
        ASSERT_EQ(
            DRAVRETENTIONPlanTargets(&c.policy, "UTC0", 0, c.targets.data(), n, reasons.data()), 0);
        // The same plan with the extra drop applied. The check needs both: the reasons show what
        // the rules keep, the verdict what is left after the drop.
        ASSERT_EQ(DRAVRETENTIONPlanTargets(&c.policy, "UTC0", c.drop, c.targets.data(), n,
                                           verdict.data()),
                  0);
        RETENTION_PLAN_CHECK check{};
        char *text = nullptr;
        clear_error();
        // Without an extra drop the verdict may be left out, and the reasons then count as the
        // verdict. The second check below passes it in every case and must find the same problems.
        ASSERT_EQ(DRAVRETENTIONCheckPlan(&c.policy, c.drop, c.targets.data(), n, reasons.data(),
                                         c.drop != 0 ? verdict.data() : nullptr, &check, &text),
                  0);
        EXPECT_EQ(check.problems, c.problems);
        // A plan without problems leaves text null, which the table writes as an empty string.
        EXPECT_EQ(text ? std::string(text) : "", c.text);
        DLIBCStrPut(text);
        EXPECT_EQ(check.unlocked, c.counts.unlocked);
        EXPECT_EQ(check.unlockedPruned, c.counts.unlockedPruned);
        EXPECT_EQ(check.keptByRules, c.counts.keptByRules);
        EXPECT_EQ(check.newest, c.counts.newest);
        // Without a text asked for, the same verdict.
        RETENTION_PLAN_CHECK plain{};
        ASSERT_EQ(DRAVRETENTIONCheckPlan(&c.policy, c.drop, c.targets.data(), n, reasons.data(),
                                         verdict.data(), &plain, nullptr),
                  0);
        EXPECT_EQ(plain.problems, c.problems);
    }
    // A run's report read as the verdict: the newest reported is the newest pruned.
    const std::vector<RETENTION_TARGET> three = hourly(3);
    const RETENTION_POLICY last = policy(4, 0, 0, 2);
    // A recent count of 2 keeps h1 and h2 by the rules, but the report below has h2, the newest,
    // as pruned. As h1 is still kept, the check must raise the bit for the newest without the one
    // for all.
    const uint32_t reasons[] = {0, RETENTION_REASON_RECENT, RETENTION_REASON_RECENT};
    const uint32_t reported[] = {0, RETENTION_REASON_RECENT, 0};
    RETENTION_PLAN_CHECK check{};
    ASSERT_EQ(DRAVRETENTIONCheckPlan(&last, 0, three.data(), 3, reasons, reported, &check, nullptr),
              0);
    // The mask limits the comparison to these two bits; whatever else the check reports is not
    // judged here.
    EXPECT_EQ(check.problems & (kAll | kNewest), kNewest);
    char held[] = "held";
    char *text = held;
    clear_error();
    EXPECT_EQ(DRAVRETENTIONCheckPlan(&last, 0, three.data(), 3, reasons, reported, &check, &text),
              -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    clear_error();
    EXPECT_EQ(DRAVRETENTIONCheckPlan(&last, 0, three.data(), 3, nullptr, nullptr, &check, nullptr),
              -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
}

// The answer is a pair of indexes, earlier target first, or UINT32_MAX twice when every id is
// different.
TEST(Guards, TwoTargetsOfOneId) {
    RETENTION_TARGET long_a = target("", 1), long_b = target("", 2);
    // Written straight into the field, since an id that fills it completely has no terminator and
    // is no C string. Comparing two of them must stop at the end of the field.
    std::memset(long_a.id, 'x', sizeof long_a.id);  // no NUL within the field
    std::memset(long_b.id, 'x', sizeof long_b.id);
    RETENTION_TARGET after_nul_a = target("snap", 1), after_nul_b = target("snap", 2);
    // "snap" takes bytes 0 to 3 and its NUL byte 4, so the leftovers start at byte 5. The lengths
    // 10 and 7 include the terminators of the copied strings.
    std::memcpy(after_nul_a.id + 5, "left over", 10);
    std::memcpy(after_nul_b.id + 5, "others", 7);
    // Both are copies of long_a, so they share everything but byte 250; a comparison that gave up
    // earlier would take them for duplicates.
    RETENTION_TARGET near_end_a = long_a, near_end_b = long_a;
    near_end_a.id[250] = 'a';
    near_end_b.id[250] = 'b';
    struct Case {
        const char *what;
        std::vector<RETENTION_TARGET> targets;
        uint32_t problems, first, second;
    };
    // In a, b, c, b, a the first target to repeat an earlier one is the b at index 3, so the
    // answer is 1 and 3. The pair of a's at 0 and 4 starts sooner but is completed later.
    const Case cases[] = {
        {"none", {target("a", 1), target("b", 1), target("ab", 2)}, 0, UINT32_MAX, UINT32_MAX},
        {"no targets", {}, 0, UINT32_MAX, UINT32_MAX},
        {"the earliest repeat",
         {target("a", 1), target("b", 2), target("c", 3), target("b", 4), target("a", 5)},
         RETENTION_PROBLEM_DUPLICATE_ID,
         1,
         3},
        {"ids that fill their field",
         {long_a, target("y", 1), long_b},
         RETENTION_PROBLEM_DUPLICATE_ID,
         0,
         2},
        // The id ends at its NUL, whatever the field holds after it.
        {"bytes after the NUL", {after_nul_a, after_nul_b}, RETENTION_PROBLEM_DUPLICATE_ID, 0, 1},
        {"ids that differ only near the end of the field",
         {near_end_a, near_end_b},
         0,
         UINT32_MAX,
         UINT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 7 is no expected result of any case, so an output that was not written is noticed.
        uint32_t problems = 7, first = 7, second = 7;
        ASSERT_EQ(
            DRAVRETENTIONCheckTargetIds(c.targets.data(), static_cast<uint32_t>(c.targets.size()),
                                        &problems, &first, &second),
            0);
        EXPECT_EQ(problems, c.problems);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
    uint32_t problems = 0, first = 0;
    clear_error();
    // A null list with a count of 1 is refused. The same variable can serve for both indexes
    // because neither is looked at afterwards.
    EXPECT_EQ(DRAVRETENTIONCheckTargetIds(nullptr, 1, &problems, &first, &first), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
}

// The call succeeds for usable and unusable zones alike; a text left null is what marks a usable
// one, shown here as "(usable)".
std::string zone_text(const char *zone) {
    char *text = nullptr;
    EXPECT_EQ(DRAVRETENTIONDescribeTimezone(zone, &text), 0);
    std::string s = text ? text : "(usable)";
    DLIBCStrPut(text);
    return s;
}

// A zone directory that others may write is not read, and the text says so. The library reads
// TZDIR once, at the first zone call: the case runs again in a process with TZDIR from its start.
TEST(Guards, AnUntrustedTzdirIsDescribed) {
    const char *tzdir = std::getenv("TZDIR");
    if (tzdir == nullptr || std::strcmp(tzdir, "/tmp") != 0) {
        // In the process started here TZDIR is already /tmp, so the case skips this branch and
        // makes the real check; without that condition each process would start another. The
        // parent only requires the result 0.
        EXPECT_EQ(rerun_case_with("Guards.AnUntrustedTzdirIsDescribed", "TZDIR", "/tmp"), 0);
        return;
    }
    EXPECT_EQ(zone_text("Europe/Paris"),
              "a retention run cannot use the zone \"Europe/Paris\": TZDIR names a zone data "
              "directory that a user other than root can change (it, or a directory above it, is "
              "not root's or is open to others' writes)");
}

// The tool's words for a zone (tests/tool/test_cli_guards.cpp holds them through plan, simulate
// and timezone set); here what only the library's side shows.
TEST(Guards, ZonesARunCannotUseAreDescribed) {
    // Must come before the first zone call of the process, after which a change of TZDIR has no
    // effect. The sentences below all name the default directory.
    unsetenv("TZDIR");
    EXPECT_EQ(zone_text("UTC0"), "(usable)");
    EXPECT_EQ(zone_text(""), "(usable)");
    EXPECT_EQ(zone_text("Europe/Berlin"), "(usable)");
    // The lookup respects case, while the suggestion finds the name that differs only in its
    // capitals.
    EXPECT_EQ(zone_text("europe/berlin"),
              "a retention run cannot use the zone \"europe/berlin\": there is no zone "
              "europe/berlin under /usr/share/zoneinfo: did you mean Europe/Berlin?");
    // A path below the zone directory is quoted whole at first, then treated as the name relative
    // to that directory, so the suggestion is a relative name as well.
    EXPECT_EQ(zone_text("/usr/share/zoneinfo/Europe/Pariss"),
              "a retention run cannot use the zone \"/usr/share/zoneinfo/Europe/Pariss\": there is "
              "no zone Europe/Pariss under /usr/share/zoneinfo: did you mean Europe/Paris?");
    // A zone file that is there but refused is refused for the check's reason.
    if (access("/usr/share/zoneinfo/right/Europe/Paris", F_OK) == 0) {
        EXPECT_EQ(zone_text("right/Europe/Paris"),
                  "a retention run cannot use the zone \"right/Europe/Paris\": the zone file's "
                  "data ends before 2038 and gives no rule for the time after it, which the C "
                  "library would spend in its last offset for ever (the right/ zones end so): use "
                  "a zone that goes on, such as the one of the same name outside right/");
    }
    // A rule string of the right form that the check refuses for what it means says why, not
    // merely that a rule string is wanted.
    EXPECT_EQ(zone_text("EST5EDT,J365/23:30,J60"),
              "a retention run cannot use the zone \"EST5EDT,J365/23:30,J60\": a change of "
              "daylight-saving time falls in another year than its own in UTC, and the C library "
              "would apply it in the wrong year: move the change (or its time of day) away from "
              "the new year");
    // Daylight time begins on day 60 and ends on day 59 of the next year, so standard time lasts
    // only a day or two, far below the four weeks demanded.
    EXPECT_EQ(zone_text("AAA3BBB,J60,J59"),
              "a retention run cannot use the zone \"AAA3BBB,J60,J59\": daylight-saving or "
              "standard time lasts less than four weeks in a year, and the C library's mktime "
              "(the week start) reads such a rule by guesswork");
    // Names that are no zone files (the tables beside them) are not offered.
    EXPECT_EQ(zone_text("zone1970.tabb").find("did you mean"), std::string::npos);
    // The quote and the newline come out escaped, and such a name is quoted at its second mention
    // too, unlike a plain one. With no similar zone to suggest, the sentence ends in general
    // advice.
    EXPECT_EQ(
        zone_text("Bad\"Zone\n"),
        "a retention run cannot use the zone \"Bad\\\"Zone\\u000a\": there is no zone "
        "\"Bad\\\"Zone\\u000a\" under /usr/share/zoneinfo; give a POSIX TZ rule string such as "
        "CET-1CEST,M3.5.0,M10.5.0/3, or the name of a zone file under /usr/share/zoneinfo "
        "such as Europe/Berlin");
    // White space at an end of the name would vanish in the sentence: the name is quoted.
    EXPECT_EQ(zone_text("Europe/Paris "),
              "a retention run cannot use the zone \"Europe/Paris \": there is no zone "
              "\"Europe/Paris \" under /usr/share/zoneinfo: did you mean Europe/Paris?");
    char held[] = "held";
    char *text = held;
    clear_error();
    // The unknown zone would otherwise get a description, so the refusal is due to text not being
    // null.
    EXPECT_EQ(DRAVRETENTIONDescribeTimezone("Mars/Olympus", &text), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    clear_error();
    // Set back to null so that the missing zone is the only fault in the next call.
    text = nullptr;
    EXPECT_EQ(DRAVRETENTIONDescribeTimezone(nullptr, &text), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
}

// Walks the problem bits from the lowest to the highest by doubling. Names are gathered in a set,
// so two bits sharing a name would bring the count below 7.
TEST(Guards, EveryProblemHasAName) {
    std::set<std::string> names;
    for (uint32_t bit = RETENTION_PROBLEM_TYPE_BITS; bit <= RETENTION_PROBLEM_DUPLICATE_ID;
         bit <<= 1) {
        const std::string name = DRAVRETENTIONGetProblemName(bit);
        // rfind with position 0 can match only at the very start, which makes this a test of the
        // prefix.
        EXPECT_EQ(name.rfind("RETENTION_PROBLEM_", 0), 0u) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 7u);
    EXPECT_STREQ(DRAVRETENTIONGetProblemName(0), "no problem");
    EXPECT_STREQ(DRAVRETENTIONGetProblemName(0x80), "unknown problem");
    // A name belongs to a single bit; two known bits together are as unknown as a bit beyond the
    // last.
    EXPECT_STREQ(DRAVRETENTIONGetProblemName(kAll | kNewest), "unknown problem");
}

}  // namespace
