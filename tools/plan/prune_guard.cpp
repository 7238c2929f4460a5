// The guard's test and its words. The cause is looked for in the order an author would check:
// the policy type, then the extra drop, then the counts of the rules that are on.
#include "plan/prune_guard.h"

#include "input/policy_type.h"
#include "plan/plan_output.h"
#include "policy_fields.h"
#include "support/did_you_mean.h"

namespace dravtool {

namespace {

// Decides whether a set of pruned targets leaves too little, and words the complaint.
// prune_all_problem counts the unlocked targets and how many of them are pruned, names what would
// be lost, and has cause explain it from the plan's policy type, extra drop and reasons. A target
// is locked here when either lock equals exactly 1; other values leave it unlocked.
bool locked(const RETENTION_TARGET &t) {
    return t.user_lock == 1 || t.app_lock == 1;
}

std::string targets_text(size_t n) {
    return std::to_string(n) + (n == 1 ? " target" : " targets");
}

// The counts of the rules that the policy type turns on: "policy type 4: recently 0".
std::string rules_on(const RETENTION_POLICY &p) {
    std::vector<std::string> counts;
    for (const drav::CountField &f : drav::kCountFields)
        if ((p.policyType & f.rule_bit) != 0)
            counts.push_back(std::string(f.json_member) + " " + std::to_string(p.*f.member));
    return "policy type " + std::to_string(p.policyType) + ": " + word_list(counts, false);
}

std::string cause(const Plan &plan) {
    const RETENTION_POLICY &p = plan.policy;
    // Stray bits matter only when neither rule bit is on: type 2 gets its explanation here, while
    // type 5 skips the question and type 0 falls through to the counts.
    if ((p.policyType & (RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT)) == 0)
        if (auto problem = policy_type_problem(p.policyType)) return *problem;
    size_t kept_by_rules = 0;
    for (size_t i = 0; i < plan.targets.size(); ++i)
        kept_by_rules += !locked(plan.targets[i]) && plan.reasons[i] != 0;
    // Testing for a positive extra drop first keeps the cast to size_t from wrapping. A drop of 3
    // against 2 targets kept by rules is blamed, but with 0 kept there was nothing to drop and the
    // counts are at fault.
    if (plan.extra_drop > 0 && kept_by_rules > 0 &&
        static_cast<size_t>(plan.extra_drop) >= kept_by_rules)
        return "the extra drop of " + std::to_string(plan.extra_drop) +
               " is as large as what the rules keep unlocked (" + targets_text(kept_by_rules) + ")";
    return "the rules keep no unlocked target (" + rules_on(p) + ")";
}

}  // namespace

// The caller must pass one entry in pruned for each target, since the entries are read unchecked
// and the last one stands for the newest target.
std::optional<std::string> prune_all_problem(const Plan &plan, const std::vector<bool> &pruned) {
    if (plan.targets.empty()) return std::nullopt;
    size_t unlocked = 0, unlocked_pruned = 0;
    for (size_t i = 0; i < plan.targets.size(); ++i) {
        if (locked(plan.targets[i])) continue;
        ++unlocked;
        unlocked_pruned += pruned[i];
    }
    std::string what;
    // Without the test for 0, a list of locked targets alone would match as 0 of 0. With 5
    // targets, 2 locked and the other 3 pruned, the text says 3 of 5 targets.
    if (unlocked > 0 && unlocked_pruned == unlocked)
        what = "every unlocked target (" + std::to_string(unlocked) + " of " +
               targets_text(plan.targets.size()) + ")";
    else if (pruned.back())
        what = "the newest target, \"" + std::string(plan.targets.back().id) + "\"";
    else
        return std::nullopt;
    return "the policy prunes " + what + ": " + cause(plan) +
           "; nothing is printed: check the policy, or give " + kAllowPruneAll;
}

std::optional<std::string> prune_all_problem(const Plan &plan) {
    std::vector<bool> pruned(plan.targets.size());
    for (size_t i = 0; i < plan.targets.size(); ++i) pruned[i] = !plan.kept(i);
    return prune_all_problem(plan, pruned);
}

}  // namespace dravtool
