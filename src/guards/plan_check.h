// Whether a plan's or a run's verdict prunes everything it should not, and why.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "dravretention.h"

namespace dravretention {

Status check_plan(const RETENTION_POLICY *policy, int32_t extra_drop,
                  const RETENTION_TARGET *targets, uint32_t count, const uint32_t *reasons,
                  const uint32_t *verdict, RETENTION_PLAN_CHECK *check, char **text) noexcept;

}  // namespace dravretention
