// The retention run and the batch run: a pair's stored policy applied to the targets its caller
// lists, and the targets it does not retain reported.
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

}  // namespace dravretention
