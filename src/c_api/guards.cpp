// The C interface of the guards (guards/): the checks that front ends make before they store or
// apply a policy, a plan, targets or a zone, and the words in which they say it.
#include "dravretention.h"
#include "guards/plan_check.h"
#include "guards/policy_check.h"
#include "guards/problem_names.h"
#include "guards/target_ids.h"
#include "guards/zone_advice.h"

using namespace dravretention;

// Gives C callers the guard checks. The functions that return int hand their arguments on
// unchanged and turn the Status that comes back into a C result with to_c(). That call also
// reports: for a failure it records the status's own code, if it has one, and then restores the
// errno saved with the failure. Dropping it would lose both.
extern "C" int DRAVRETENTIONCheckPolicy(const RETENTION_POLICY *policy, uint32_t givenCounts,
                                        RETENTION_POLICY_CHECK *check) noexcept {
    return check_policy(policy, givenCounts, check).to_c();
}

extern "C" int DRAVRETENTIONDescribePolicyProblem(const RETENTION_POLICY *policy,
                                                  uint32_t givenCounts, uint32_t problem,
                                                  char **text) noexcept {
    return describe_policy_problem(policy, givenCounts, problem, text).to_c();
}

extern "C" int DRAVRETENTIONCheckPlan(const RETENTION_POLICY *policy, int32_t extraDropNum,
                                      const RETENTION_TARGET *targets, uint32_t count,
                                      const uint32_t *reasons, const uint32_t *verdict,
                                      RETENTION_PLAN_CHECK *check, char **text) noexcept {
    // reasons and verdict have the same type, so swapping them would still compile; reasons comes
    // first.
    return check_plan(policy, extraDropNum, targets, count, reasons, verdict, check, text).to_c();
}

extern "C" int DRAVRETENTIONCheckTargetIds(const RETENTION_TARGET *targets, uint32_t count,
                                           uint32_t *problems, uint32_t *first,
                                           uint32_t *second) noexcept {
    return check_target_ids(targets, count, problems, first, second).to_c();
}

extern "C" int DRAVRETENTIONDescribeTimezone(const char *posixTz, char **text) noexcept {
    return describe_timezone(posixTz, text).to_c();
}

extern "C" const char *DRAVRETENTIONGetProblemName(uint32_t problem) noexcept {
    // The text is returned directly, with no Status, so this wrapper itself records no error.
    return problem_name(problem);
}
