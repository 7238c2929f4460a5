// Renaming and removing a pair: the pair's directory moves as a whole, by the store's
// invariants 8 and 9 (store_layout.h).
#pragma once

#include "base/status.h"
#include "tree/pair_name.h"

namespace dravretention {

// Renames the pair's directory to that of to, which has the same prefix.
Status rename_pair(const PairName &from, const PairName &to) noexcept;
// Removes the pair: its directory under a removal name first, then emptied and gone.
Status remove_pair(const PairName &pair) noexcept;

}  // namespace dravretention
