// The guard's verdict and words are the library's; the tool adds what to type.
#include "plan/prune_guard.h"

#include <memory>

#include "input/policy_type.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

std::optional<std::string> verdict_problem(const Plan &plan, const std::vector<uint32_t> &verdict,
                                           const std::string &consequence) {
    RETENTION_PLAN_CHECK check{};
    char *text = nullptr;
    clear_failure();
    const int rc = DRAVRETENTIONCheckPlan(&plan.policy, plan.extra_drop, plan.targets.data(),
                                          static_cast<uint32_t>(plan.targets.size()),
                                          plan.reasons.data(), verdict.data(), &check, &text);
    const std::unique_ptr<char, void (*)(char *)> owner(text, DLIBCStrPut);
    if (rc != 0) throw ToolError(kExitFailure, "cannot check the plan: " + failure_reason());
    if (check.problems == 0) return std::nullopt;
    return std::string(text) + "; " + consequence + ": check the policy, or give " + kAllowPruneAll;
}

}  // namespace

std::optional<std::string> prune_all_problem(const Plan &plan, const std::vector<bool> &pruned,
                                             const std::string &consequence) {
    std::vector<uint32_t> verdict(plan.reasons);
    for (size_t i = 0; i < verdict.size(); ++i)
        if (pruned[i]) verdict[i] = 0;
    return verdict_problem(plan, verdict, consequence);
}

std::optional<std::string> prune_all_problem(const Plan &plan) {
    return verdict_problem(plan, plan.verdict, "nothing is printed");
}

std::optional<std::string> keeps_nothing_problem(const RETENTION_POLICY &policy, bool allow) {
    if (allow || (check_policy(policy).problems & RETENTION_PROBLEM_KEEPS_NOTHING) == 0)
        return std::nullopt;
    return policy_problem_text(policy, RETENTION_PROBLEM_KEEPS_NOTHING) +
           "; nothing is stored: check the policy, or give " + kAllowPruneAll;
}

}  // namespace dravtool
