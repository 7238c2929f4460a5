// The runs: a pair's stored policy applied to the targets its caller lists (the retention
// run, the batch run; retention_run_policy.cpp), and a policy held in memory applied to targets
// held in memory (the plan; plan_targets.cpp).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "dravretention.h"

namespace dravretention {

// keep_within: the within rule's seconds (0: none), which the stored policy has no field for.
Status run_policy(const char *prefix, const char *name, RETENTION_LIST_TARGETS_FN listTargets,
                  RETENTION_NOT_RETAINED_FN notRetained, SZLIST **ids,
                  uint64_t keep_within = 0) noexcept;
Status run_policies_by_ids(const char *prefix, const SZLIST *names,
                           RETENTION_LIST_TARGETS_FN listTargets,
                           RETENTION_NOT_RETAINED_FN notRetained, SZLIST ***idLists) noexcept;
Status plan_targets(const RETENTION_POLICY *policy, const char *posixTz, int32_t extraDropNum,
                    const RETENTION_TARGET *targets, uint32_t count, uint32_t *reasons,
                    uint64_t keep_within = 0) noexcept;

}  // namespace dravretention
