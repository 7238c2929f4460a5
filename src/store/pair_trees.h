// The pair's two trees as one call of the store uses them: each walked once, when the call first
// needs it, and its directory reused for every record and lock of the pair that the call
// reaches (invariants 4 and 5 of store_layout.h and tree/tree_layout.h).
#pragma once

#include "base/status.h"
#include "locks/pair_lock.h"
#include "tree/pair_name.h"
#include "tree/tree_walk.h"

namespace dravretention {

class PairTrees {
public:
    explicit PairTrees(const PairName &pair) noexcept : pair_(pair) {}
    PairTrees(const PairTrees &) = delete;
    PairTrees &operator=(const PairTrees &) = delete;

    const PairName &pair() const noexcept { return pair_; }
    // Takes the pair's lock which in mode, through the lock tree's directory.
    Status lock(PairLock which, int mode, int *handle) noexcept;
    // The pair's directory in the store, into fd: walked on the first call, for a read (nothing
    // made; ENOENT when the pair has none) or a write.
    Status store_dir(Walk walk, int &fd) noexcept;
    // After a first write that failed: takes away the store directories that its walk made;
    // the next store_dir walks again.
    void undo_made() noexcept { store_.undo_made(); }
    // Whether the pair's store directory that the walk opened was removed since.
    bool store_removed() const noexcept { return store_.removed(); }

private:
    const PairName &pair_;
    PairDir locks_;
    PairDir store_;
};

}  // namespace dravretention
