// Two targets of one id.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "dravretention.h"

namespace dravretention {

Status check_target_ids(const RETENTION_TARGET *targets, uint32_t count, uint32_t *problems,
                        uint32_t *first, uint32_t *second) noexcept;

}  // namespace dravretention
