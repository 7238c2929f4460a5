// The time order of targets: oldest first, equal times in the order in which they stand, so
// that the same listing always gives the same bucket starts.
#pragma once

#include <cstdint>

#include "base/retention_guards.h"
#include "dravretention.h"

namespace dravretention {

// Targets in time order as the plan's sort keys: one word per target, its time (less low)
// above its listing index above its lock bit (user_lock or app_lock 1), sorted, so that equal
// times keep the listing order and nothing more of a record is needed.
struct TimeKeys {
    const uint64_t *keys = nullptr;
    unsigned index_bits = 0;
    uint64_t low = 0;
    uint64_t time(uint32_t i) const { return (keys[i] >> (index_bits + 1)) + low; }
    bool locked(uint32_t i) const { return (keys[i] & 1) != 0; }
    uint32_t index(uint32_t i) const {
        return static_cast<uint32_t>((keys[i] >> 1) & ((uint64_t{1} << index_bits) - 1));
    }
};

// The sorted keys and the memory that holds them.
struct KeyOrder {
    TimeKeys keys;
    Block<unsigned char> scratch;
};

// Sorts the records themselves in the caller's array (the retention run's order).
void sort_targets(RETENTION_TARGET *targets, uint32_t count) noexcept;

// The plan's order (TimeKeys) of count targets, reading each record once, in order, into
// *out. False, with nothing in *out, for no targets, a time too large to share a word with
// the index and the lock bit, or no scratch memory: time_order serves then.
bool key_order(const RETENTION_TARGET *targets, uint32_t count, KeyOrder *out) noexcept;

// Writes into order (count words) the indexes of the targets in time order, moving nothing
// (the plan's order when key_order cannot serve). Never fails: without scratch memory it sorts
// the indexes by comparison.
void time_order(const RETENTION_TARGET *targets, uint32_t count, uint32_t *order) noexcept;

}  // namespace dravretention
