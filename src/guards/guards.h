// The guards: the checks that every front end (the tool, the Python binding, the Ansible
// module, the scripts through the tool) makes before it stores or applies what it was given,
// and the words in which each of them states a problem, so that all of them say it alike.
// They read only what they are handed: no store, no lock, no log.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "dravretention.h"

namespace dravretention {

// policy_check.cpp: the problems of a policy, and the sentence of each.
Status check_policy(const RETENTION_POLICY *policy, uint32_t given_counts,
                    RETENTION_POLICY_CHECK *check) noexcept;
Status describe_policy_problem(const RETENTION_POLICY *policy, uint32_t given_counts,
                               uint32_t problem, char **text) noexcept;

// plan_check.cpp: whether a plan's verdict prunes everything it should not, and why.
Status check_plan(const RETENTION_POLICY *policy, int32_t extra_drop,
                  const RETENTION_TARGET *targets, uint32_t count, const uint32_t *reasons,
                  const uint32_t *verdict, RETENTION_PLAN_CHECK *check, char **text) noexcept;

// target_ids.cpp: two targets of one id.
Status check_target_ids(const RETENTION_TARGET *targets, uint32_t count, uint32_t *problems,
                        uint32_t *first, uint32_t *second) noexcept;

// zone_advice.cpp: why a run cannot use a zone, and what to give instead.
Status describe_timezone(const char *zone, char **text) noexcept;

// problem_names.cpp: the static name of one problem bit.
const char *problem_name(uint32_t problem) noexcept;

}  // namespace dravretention
