// The pair's trees, each walked once per call (pair_trees.h).
#include "store/pair_trees.h"

namespace dravretention {

Status PairTrees::lock(PairLock which, int mode, int *handle) noexcept {
    if (locks_.fd() < 0) RETENTION_TRY(open_lock_dir(pair_, locks_));
    return lock_pair(which, locks_, mode, handle);
}

Status PairTrees::store_dir(Walk walk, int &fd) noexcept {
    if (store_.fd() < 0) RETENTION_TRY(open_pair_dir(Tree::store, pair_, walk, store_));
    fd = store_.fd();
    return Status::ok();
}

}  // namespace dravretention
