// The lock order, kept here for every operation that holds more than one of the pairs' locks
// (rename, remove): of each pair the policy lock before the timezone lock, and of two pairs
// (a rename) the old name's before the new name's, whose locks are never waited for while
// another writer holds them (try_lock_exclusive), so that nothing is waited for while holding
// locks that another operation might wait for in turn. The locks
// are given back in the order they were taken. Operations take their locks through the table
// below and a PairLocks, which asserts the order in debug builds.
#pragma once

#include <cassert>
#include <iterator>

#include "locks/pair_lock.h"

namespace dravretention {

// A pair's locks in the order they are taken.
inline constexpr PairLock kPairLockOrder[] = {PairLock::policy, PairLock::timezone};
inline constexpr int kLocksPerPair = static_cast<int>(std::size(kPairLockOrder));

// The place of a lock in the order.
constexpr int lock_rank(PairLock lock) {
    int rank = 0;
    while (kPairLockOrder[rank] != lock) ++rank;
    return rank;
}

// The locks of up to Pairs pairs held together, pair 0 the first taken, given back in the
// order taken (the members' own destructors would run the other way round).
template <int Pairs>
class PairLocks {
public:
    PairLocks() = default;
    PairLocks(const PairLocks &) = delete;
    PairLocks &operator=(const PairLocks &) = delete;
    ~PairLocks() {
        for (LockHolder &holder : holders_) holder.release();
    }

    // Where the handle of pair's lock goes: asked for once per lock, in the lock order.
    int *slot(int pair, PairLock lock) {
        const int rank = pair * kLocksPerPair + lock_rank(lock);
        assert(pair >= 0 && pair < Pairs && rank > last_rank_ && "pair locks out of order");
        last_rank_ = rank;
        return holders_[static_cast<size_t>(rank)].address();  // pair and rank are not negative
    }

private:
    LockHolder holders_[static_cast<size_t>(Pairs * kLocksPerPair)];
    int last_rank_ = -1;
};

}  // namespace dravretention
