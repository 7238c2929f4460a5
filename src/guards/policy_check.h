// The problems of a policy (RETENTION_PROBLEM_TYPE_BITS, _UNUSED_COUNT, _KEEPS_NOTHING) and the
// sentence of each. Like every guard, it reads only what it is handed: no store, no lock, no log.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "dravretention.h"

namespace dravretention {

Status check_policy(const RETENTION_POLICY *policy, uint32_t given_counts,
                    RETENTION_POLICY_CHECK *check) noexcept;
Status describe_policy_problem(const RETENTION_POLICY *policy, uint32_t given_counts,
                               uint32_t problem, char **text) noexcept;

}  // namespace dravretention
