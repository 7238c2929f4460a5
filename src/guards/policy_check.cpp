// The problems of a policy: a type with bits that are no rule, a count whose rule is off (it
// would change nothing), and rules that are on but keep nothing (a run would prune every
// unlocked target but the newest hour's). Each has one sentence, with the policy's values.
#include "guards/policy_check.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "guards/guard_words.h"
#include "policy_fields.h"

namespace dravretention {

namespace {

constexpr uint32_t kCountReasons = [] {
    uint32_t bits = 0;
    for (const drav::CountField &f : drav::kCountFields) bits |= f.reason;
    return bits;
}();

const char *rule_word(int32_t rule_bit) {
    return rule_bit == RETENTION_TYPE_PERIODIC ? "periodic" : "recent";
}

// The counts given or above 0 whose rule the type leaves off, as their reason bits.
uint32_t unused_counts(const RETENTION_POLICY &policy, uint32_t given) {
    uint32_t unused = 0;
    for (const drav::CountField &f : drav::kCountFields)
        if (!drav::rule_on(policy, f) && ((given & f.reason) != 0 || policy.*f.member))
            unused |= f.reason;
    return unused;
}

// Rules on, and none of them keeps a target: no rule of the two is on beside a bit of 0xf, or
// every count of the rules that are on is 0.
bool keeps_nothing(const RETENTION_POLICY &policy) {
    if ((policy.policyType & RETENTION_TYPE_RULE_BITS) == 0) return false;
    return std::ranges::none_of(drav::kCountFields, [&](const drav::CountField &f) {
        return drav::rule_on(policy, f) && policy.*f.member != 0;
    });
}

uint32_t problems_of(const RETENTION_POLICY &policy, uint32_t given) {
    uint32_t problems = 0;
    if ((static_cast<uint32_t>(policy.policyType) & ~kRuleBits) != 0)
        problems |= RETENTION_PROBLEM_TYPE_BITS;
    if (unused_counts(policy, given) != 0) problems |= RETENTION_PROBLEM_UNUSED_COUNT;
    if (keeps_nothing(policy)) problems |= RETENTION_PROBLEM_KEEPS_NOTHING;
    return problems;
}

// "daily 7 has no effect: policy type 4 has no periodic rule; turn the periodic rule on, or set
// daily to 0"; a count that is 0 already (given, so a problem all the same) is to be left out.
std::string unused_count_sentence(const RETENTION_POLICY &policy, uint32_t given) {
    const uint32_t unused = unused_counts(policy, given);
    std::vector<std::string> counts;
    std::vector<std::string> to_zero;
    std::vector<std::string> left_out;
    std::vector<std::string> missing;
    std::vector<std::string> rules;
    for (const drav::CountField &f : drav::kCountFields) {
        if ((unused & f.reason) == 0) continue;
        counts.push_back(std::string(f.json_member) + " " + std::to_string(policy.*f.member));
        (policy.*f.member != 0 ? to_zero : left_out).emplace_back(f.json_member);
        const std::string rule = rule_word(f.rule_bit);
        if (rules.empty() || rules.back() != rule) {
            rules.push_back(rule);
            missing.push_back("no " + rule + " rule");
        }
    }
    std::string undo;
    if (!to_zero.empty()) undo = "set " + word_list(to_zero) + " to 0";
    if (!left_out.empty())
        undo += (undo.empty() ? "leave " : " and leave ") + word_list(left_out) + " out";
    return word_list(counts) + (counts.size() == 1 ? " has" : " have") +
           " no effect: policy type " + std::to_string(policy.policyType) + " has " +
           word_list(missing) + "; turn the " + word_list(rules) +
           (rules.size() == 1 ? " rule" : " rules") + " on, or " + undo;
}

std::string keeps_nothing_sentence(const RETENTION_POLICY &policy) {
    if ((static_cast<uint32_t>(policy.policyType) & kRuleBits) == 0)
        return "no rule is on (policy type " + std::to_string(policy.policyType) +
               "), so a run keeps only the locked targets and prunes all others";
    const bool periodic = (policy.policyType & RETENTION_TYPE_PERIODIC) != 0;
    return "the rules keep nothing (" + rules_and_counts(policy) + "), so a run keeps only " +
           (periodic ? "the newest hour's targets and the locked ones" : "the locked targets") +
           " and prunes all others";
}

}  // namespace

Status check_policy(const RETENTION_POLICY *policy, uint32_t given_counts,
                    RETENTION_POLICY_CHECK *check) noexcept {
    if (policy == nullptr || check == nullptr || (given_counts & ~kCountReasons) != 0)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    check->problems = problems_of(*policy, given_counts);
    check->unusedCounts = unused_counts(*policy, given_counts);
    return Status::ok();
}

Status describe_policy_problem(const RETENTION_POLICY *policy, uint32_t given_counts,
                               uint32_t problem, char **text) noexcept {
    if (policy == nullptr || text == nullptr || *text != nullptr ||
        (given_counts & ~kCountReasons) != 0 ||
        (problem & problems_of(*policy, given_counts)) != problem || problem == 0 ||
        (problem & (problem - 1)) != 0)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    try {
        switch (problem) {
            case RETENTION_PROBLEM_TYPE_BITS:
                return hand_out(type_bits_sentence(policy->policyType), text);
            case RETENTION_PROBLEM_UNUSED_COUNT:
                return hand_out(unused_count_sentence(*policy, given_counts), text);
            default:
                return hand_out(keeps_nothing_sentence(*policy), text);
        }
    } catch (const std::bad_alloc &) {
        return Status::error(CORE_ERR_NO_MEMORY);
    }
}

}  // namespace dravretention
