// The sweeps of what killed writers and removers leave in the store (invariants 8 and 9 of
// store_layout.h). Each keeps errno for its caller.
#pragma once

namespace dravretention {

// Unlinks the temporary files of the pair's two records that no writer holds any more (their
// writer was killed before its rename), so that remove and rename find the directory as the
// records left it.
void clear_dead_temporaries(int pair_dir) noexcept;
// Clears what killed removers of the pair's name left in the prefix directory: each directory
// under one of its removal names that no remover holds, emptied of the records and
// temporaries and removed.
void clear_dead_removals(int prefix_dir, const char *name) noexcept;

}  // namespace dravretention
