// The guard's verdict and words are the library's; the tool adds what to type.
#include "plan/prune_guard.h"

#include "core_string.h"
#include "input/policy_type.h"
#include "support/tool_support.h"

namespace dravtool {

// Turns the library's judgement of a plan or policy into the text of a refusal, or into an empty
// optional when there is nothing to refuse. Nothing is printed and no exit code is set here for a
// refusal; that is left to the caller, while a check that itself fails throws ToolError. Only one
// count is passed for three arrays, so reasons and verdict must be as long as targets.
std::optional<std::string> prune_all_problem(const RETENTION_POLICY &policy, int32_t extra_drop,
                                             const std::vector<RETENTION_TARGET> &targets,
                                             const std::vector<uint32_t> &reasons,
                                             const std::vector<uint32_t> &verdict,
                                             const std::string &consequence) {
    RETENTION_PLAN_CHECK check{};
    char *text = nullptr;
    // Cleared first so that failure_reason() below cannot report an earlier call's failure.
    clear_failure();
    const int rc = DRAVRETENTIONCheckPlan(&policy, extra_drop, targets.data(),
                                          static_cast<uint32_t>(targets.size()), reasons.data(),
                                          verdict.data(), &check, &text);
    // Takes the text before any throw or return, so each way out releases it.
    const drav::CoreString owner(text);
    if (rc != 0) throw ToolError(kExitFailure, "cannot check the plan: " + failure_reason());
    if (check.problems == 0) return std::nullopt;
    return std::string(text) + "; " + consequence + ": check the policy, or give " + kAllowPruneAll;
}

std::optional<std::string> prune_all_problem(const Plan &plan) {
    return prune_all_problem(plan.policy, plan.extra_drop, plan.targets, plan.reasons,
                             plan.verdict);
}

std::optional<std::string> keeps_nothing_problem(const RETENTION_POLICY &policy, bool allow) {
    // Only the keeps-nothing bit counts here; other problems of the policy do not cause this
    // refusal.
    if (allow || (check_policy(policy).problems & RETENTION_PROBLEM_KEEPS_NOTHING) == 0)
        return std::nullopt;
    return policy_problem_text(policy, RETENTION_PROBLEM_KEEPS_NOTHING) +
           "; nothing is stored: check the policy, or give " + kAllowPruneAll;
}

}  // namespace dravtool
