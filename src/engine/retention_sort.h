// The time order of targets: oldest first, equal times in the order in which they stand, so
// that the same listing always gives the same bucket starts.
#pragma once

#include <cstdint>

#include "dravretention.h"

namespace dravretention {

// Sorts the records themselves in the caller's array (the retention run's order).
void sort_targets(RETENTION_TARGET *targets, uint32_t count) noexcept;

// Writes into order (count words) the indexes of the targets in time order, moving nothing
// (the public plan's order). Never fails: without scratch memory it sorts the indexes by
// comparison.
void time_order(const RETENTION_TARGET *targets, uint32_t count, uint32_t *order) noexcept;

}  // namespace dravretention
