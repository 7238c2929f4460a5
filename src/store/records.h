// A pair's two records. Each function takes the pair's names checked (PairName) and the rest of
// its arguments as the C interface passes them, and returns a Status; the store's invariants
// are those of store_layout.h.
#pragma once

#include "base/status.h"
#include "dravretention.h"
#include "store/pair_trees.h"
#include "tree/pair_name.h"

namespace dravretention {

// A read is not_configured when the pair has no such record. The forms with the pair's trees
// read or write through the walks of a call that reaches both records.
Status read_policy(PairTrees &trees, RETENTION_POLICY *policy) noexcept;
Status read_policy(const PairName &pair, RETENTION_POLICY *policy) noexcept;
Status write_policy(const PairName &pair, const RETENTION_POLICY *policy) noexcept;
Status read_timezone(PairTrees &trees, char *buffer) noexcept;
Status read_timezone(const PairName &pair, char *buffer) noexcept;
Status write_timezone(const PairName &pair, const char *timezone) noexcept;

}  // namespace dravretention
