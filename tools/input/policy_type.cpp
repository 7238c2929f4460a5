// The policy checks of the library, with its failures turned into the tool's.
#include "input/policy_type.h"

#include "core_string.h"
#include "support/tool_support.h"

namespace dravtool {

RETENTION_POLICY_CHECK check_policy(const RETENTION_POLICY &policy, uint32_t given_counts) {
    RETENTION_POLICY_CHECK check{};
    clear_failure();
    // A nonzero return means the check itself failed; what is wrong with the policy comes back as
    // bits in check.problems, which callers must test.
    if (DRAVRETENTIONCheckPolicy(&policy, given_counts, &check) != 0)
        throw ToolError(kExitFailure, "cannot check the policy: " + failure_reason());
    return check;
}

std::string policy_problem_text(const RETENTION_POLICY &policy, uint32_t problem,
                                uint32_t given_counts) {
    char *text = nullptr;
    clear_failure();
    const int rc = DRAVRETENTIONDescribePolicyProblem(&policy, given_counts, problem, &text);
    // Owns the text before rc is tested, so the throw releases it too; the return copies it into
    // the result before owner goes.
    const drav::CoreString owner(text);
    if (rc != 0) throw ToolError(kExitFailure, "cannot check the policy: " + failure_reason());
    return text;
}

std::optional<std::string> policy_type_problem(int32_t policy_type) {
    RETENTION_POLICY policy{};
    policy.policyType = policy_type;
    // Other problem bits of this otherwise zero policy are ignored: 5 (0x1 | 0x4) gives nothing, 2
    // a sentence.
    if ((check_policy(policy).problems & RETENTION_PROBLEM_TYPE_BITS) == 0) return std::nullopt;
    return policy_problem_text(policy, RETENTION_PROBLEM_TYPE_BITS);
}

}  // namespace dravtool
