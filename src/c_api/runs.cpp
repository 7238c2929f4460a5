// The C interface of the runs and the plan.
#include "dravretention.h"
#include "runs/plan_targets.h"
#include "runs/retention_run_policy.h"

using namespace dravretention;

extern "C" int DRAVRETENTIONRunPolicy(const char *prefix, const char *name,
                                      RETENTION_LIST_TARGETS_FN listTargets,
                                      RETENTION_NOT_RETAINED_FN notRetained,
                                      SZLIST **ids) noexcept {
    // Passes no keepWithin, so the default that run_policy declares applies; callers who want to
    // choose the window use the Within form below.
    return run_policy(prefix, name, listTargets, notRetained, ids).to_c();
}

extern "C" int DRAVRETENTIONRunPolicyWithin(const char *prefix, const char *name,
                                            uint64_t keepWithin,
                                            RETENTION_LIST_TARGETS_FN listTargets,
                                            RETENTION_NOT_RETAINED_FN notRetained,
                                            SZLIST **ids) noexcept {
    // keepWithin goes last here, although the C signature has it before the callbacks. The window
    // is in seconds, counted back from the newest target, with its far edge excluded: with 3600
    // and a newest time of 10000, 6401 is inside and 6400 is not.
    return run_policy(prefix, name, listTargets, notRetained, ids, keepWithin).to_c();
}

extern "C" int DRAVRETENTIONRunPoliciesByIds(const char *prefix, const SZLIST *names,
                                             RETENTION_LIST_TARGETS_FN listTargets,
                                             RETENTION_NOT_RETAINED_FN notRetained,
                                             SZLIST ***idLists) noexcept {
    return run_policies_by_ids(prefix, names, listTargets, notRetained, idLists).to_c();
}

extern "C" int DRAVRETENTIONPlanTargets(const RETENTION_POLICY *policy, const char *posixTz,
                                        int32_t extraDropNum, const RETENTION_TARGET *targets,
                                        uint32_t count, uint32_t *reasons) noexcept {
    // Takes the policy itself instead of a prefix and name. reasons needs room for count words,
    // one RETENTION_REASON_* word per target, where 0 means not retained.
    return plan_targets(policy, posixTz, extraDropNum, targets, count, reasons).to_c();
}

extern "C" int DRAVRETENTIONPlanTargetsWithin(const RETENTION_POLICY *policy, const char *posixTz,
                                              int32_t extraDropNum, uint64_t keepWithin,
                                              const RETENTION_TARGET *targets, uint32_t count,
                                              uint32_t *reasons) noexcept {
    // Targets inside the keepWithin window are exempt from extraDropNum, as locked ones are, so
    // fewer than extraDropNum may be dropped.
    return plan_targets(policy, posixTz, extraDropNum, targets, count, reasons, keepWithin).to_c();
}
