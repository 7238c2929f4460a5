// The public plan: a policy held in memory applied to targets held in memory.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "dravretention.h"

namespace dravretention {

// keep_within: the within rule's seconds (0: none).
Status plan_targets(const RETENTION_POLICY *policy, const char *posixTz, int32_t extraDropNum,
                    const RETENTION_TARGET *targets, uint32_t count, uint32_t *reasons,
                    uint64_t keep_within = 0) noexcept;

}  // namespace dravretention
