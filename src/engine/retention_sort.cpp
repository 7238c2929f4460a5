// The time order of targets: one key word per target (the time above the listing index) sorted
// by radix passes or by comparison, and then either the records permuted in place in the
// caller's array (the run), or the sorted keys themselves with the lock bit (the plan, which
// reads each record once), or the indexes handed out (the plan when its keys cannot serve).
#include "engine/retention_sort.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "base/retention_guards.h"

namespace dravretention {

namespace {

// Below this many targets the keys are sorted by comparison; above it by radix passes, of
// digits of kSmallDigit bits up to kSmallSort targets (fewer counters to clear and sum), of
// kDigitBits bits above.
constexpr uint32_t kRadixThreshold = 256;
constexpr uint32_t kSmallSort = 65536;
constexpr unsigned kDigitBits = 11;
constexpr unsigned kSmallDigit = 10;
// Counters of every pass of the larger digits, which is more than the smaller digits need.
constexpr size_t kCounterWords = ((64 + kDigitBits - 1) / kDigitBits) << kDigitBits;

// Sorts count keys whose significant bits are the low width bits, least significant digit of
// Bits bits first, alternating between keys and buffer; counts holds kCounterWords words.
// Returns the array that holds the sorted keys. A pass whose digit is the same in every key
// changes nothing and is left out.
template <unsigned Bits = kDigitBits>
uint64_t *radix_sort(uint64_t *keys, uint64_t *buffer, uint32_t count, unsigned width,
                     uint32_t *counts) {
    constexpr size_t kValues = size_t{1} << Bits;
    const unsigned passes = (width + Bits - 1) / Bits;
    std::fill(counts, counts + passes * kValues, 0U);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t key = keys[i];
        for (unsigned p = 0; p < passes; ++p)
            ++counts[p * kValues + ((key >> (p * Bits)) & (kValues - 1))];
    }
    uint64_t *from = keys;
    uint64_t *to = buffer;
    for (unsigned p = 0; p < passes; ++p) {
        uint32_t *offsets = counts + p * kValues;
        const unsigned shift = p * Bits;
        if (offsets[(from[0] >> shift) & (kValues - 1)] == count) continue;
        uint32_t sum = 0;
        for (size_t d = 0; d < kValues; ++d) {
            const uint32_t n = offsets[d];
            offsets[d] = sum;
            sum += n;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t key = from[i];
            to[offsets[(key >> shift) & (kValues - 1)]++] = key;
        }
        std::swap(from, to);
    }
    return from;
}

// Moves the records so that position j receives the record that stood at source[j], following
// each cycle of the permutation with one record in hand: the records end in the caller's array
// and no second copy of it is made. Consumes source (every position visited is set to itself).
void permute(RETENTION_TARGET *targets, uint32_t count, uint32_t *source) {
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t from = source[j];
        if (from == j) continue;
        RETENTION_TARGET held;
        std::memcpy(&held, &targets[j], sizeof held);
        uint32_t to = j;
        while (from != j) {
            __builtin_prefetch(&targets[source[from]]);
            std::memcpy(&targets[to], &targets[from], sizeof held);
            source[to] = to;
            to = from;
            from = source[to];
        }
        std::memcpy(&targets[to], &held, sizeof held);
        source[to] = to;
    }
}

// Sorts (time, index) pairs when the times spread too widely to share a word with the index,
// and hands the sources (index of the target for each position) to use.
template <typename Use>
bool order_wide(const RETENTION_TARGET *targets, uint32_t count, Use use) {
    struct Key {
        uint64_t time;
        uint32_t index;
    };
    Block<unsigned char> scratch(
        static_cast<unsigned char *>(std::malloc(size_t{count} * (sizeof(Key) + 4))));
    if (!scratch) return false;
    Key *keys = reinterpret_cast<Key *>(scratch.get());
    auto *source = reinterpret_cast<uint32_t *>(scratch.get() + size_t{count} * sizeof(Key));
    for (uint32_t i = 0; i < count; ++i) keys[i] = {targets[i].time, i};
    std::sort(keys, keys + count, [](const Key &a, const Key &b) {
        return a.time != b.time ? a.time < b.time : a.index < b.index;
    });
    for (uint32_t i = 0; i < count; ++i) source[i] = keys[i].index;
    use(source);
    return true;
}

// Sorts one word per target, the time above the low time and the index below it: the keys are
// distinct, and their order is the time order with the listing order among equal times.
template <typename Use>
bool order_packed(const RETENTION_TARGET *targets, uint32_t count, uint64_t low,
                  unsigned index_bits, unsigned width, Use use) {
    bool radix = count > kRadixThreshold;
    auto words = size_t{count};
    size_t bytes = words * 8 + (radix ? words * 8 + kCounterWords * 4 : words * 4);
    Block<unsigned char> scratch(static_cast<unsigned char *>(std::malloc(bytes)));
    if (!scratch && radix) {  // a comparison sort needs less
        radix = false;
        bytes = words * 12;
        scratch.reset(static_cast<unsigned char *>(std::malloc(bytes)));
    }
    if (!scratch) return false;
    auto *keys = reinterpret_cast<uint64_t *>(scratch.get());
    uint64_t *other = keys + words;  // radix buffer, or room for the sources
    for (uint32_t i = 0; i < count; ++i) keys[i] = ((targets[i].time - low) << index_bits) | i;
    uint64_t *sorted = keys;
    if (radix)
        sorted = radix_sort(keys, other, count, width,
                            reinterpret_cast<uint32_t *>(scratch.get() + words * 16));
    else
        std::sort(keys, keys + count);
    // The sources go into whichever array does not hold the sorted keys.
    auto *source = reinterpret_cast<uint32_t *>(sorted == keys ? other : keys);
    const uint64_t index_mask = (uint64_t{1} << index_bits) - 1;
    for (uint32_t i = 0; i < count; ++i) source[i] = static_cast<uint32_t>(sorted[i] & index_mask);
    use(source);
    return true;
}

// Hands the sources of the time order to use, unless the targets stand in order already
// (false then, and use is not called: a stable sort would move nothing). done is false when
// no scratch memory could be had.
template <typename Use>
bool order_by_time(const RETENTION_TARGET *targets, uint32_t count, bool *done, Use use) {
    *done = true;
    if (count < 2) return false;
    uint64_t low = targets[0].time;
    uint64_t high = low;
    bool ordered = true;
    for (uint32_t i = 1; i < count; ++i) {
        uint64_t time = targets[i].time;
        if (time < targets[i - 1].time) ordered = false;
        low = std::min(low, time);
        high = std::max(high, time);
    }
    if (ordered) return false;
    auto index_bits = static_cast<unsigned>(std::bit_width(count - 1));
    unsigned width = index_bits + static_cast<unsigned>(std::bit_width(high - low));
    *done = width <= 64 ? order_packed(targets, count, low, index_bits, width, use)
                        : order_wide(targets, count, use);
    return true;
}

}  // namespace

void sort_targets(RETENTION_TARGET *targets, uint32_t count) noexcept {
    if (targets == nullptr) return;
    bool done = true;
    order_by_time(targets, count, &done,
                  [&](uint32_t *source) { permute(targets, count, source); });
    // Without scratch memory: a stable sort of the records themselves, which merges in place
    // when it cannot have a buffer either.
    if (!done)
        std::stable_sort(
            targets, targets + count,
            [](const RETENTION_TARGET &a, const RETENTION_TARGET &b) { return a.time < b.time; });
}

bool key_order(const RETENTION_TARGET *targets, uint32_t count, KeyOrder *out) noexcept {
    if (targets == nullptr || count == 0) return false;
    const auto index_bits = static_cast<unsigned>(std::bit_width(count - 1));
    const unsigned shift = index_bits + 1;
    const bool radix = count > kRadixThreshold;
    const size_t words = count;
    Block<unsigned char> scratch(static_cast<unsigned char *>(
        std::malloc(words * 8 + (radix ? words * 8 + kCounterWords * 4 : 0))));
    if (!scratch) return false;
    auto *keys = reinterpret_cast<uint64_t *>(scratch.get());
    // The one read of the records, in their order, in a loop that does little else: it waits
    // on memory, and the fewer instructions it holds the more of its reads are under way.
    const uint64_t largest = UINT64_MAX >> shift;
    uint64_t previous = 0;
    uint64_t low = UINT64_MAX;
    bool ordered = true;
    for (uint32_t i = 0; i < count; ++i) {
        const RETENTION_TARGET &target = targets[i];
        if (target.time > largest) return false;
        const uint64_t locked = target.user_lock == 1 || target.app_lock == 1 ? 1 : 0;
        const uint64_t key = target.time << shift | uint64_t{i} << 1 | locked;
        keys[i] = key;
        ordered = ordered && key >= previous;
        previous = std::max(previous, key);
        low = std::min(low, target.time);
    }
    out->keys = TimeKeys{keys, index_bits, 0};
    if (!ordered && radix) {
        // Keys of the times above the earliest need fewer digits: a few hundred targets that
        // span a week fit in 30 bits.
        const uint64_t base = low << shift;
        for (uint32_t i = 0; i < count; ++i) keys[i] -= base;
        const auto width = static_cast<unsigned>(std::bit_width(previous - base));
        auto *counts = reinterpret_cast<uint32_t *>(scratch.get() + words * 16);
        out->keys.keys = count <= kSmallSort
                             ? radix_sort<kSmallDigit>(keys, keys + words, count, width, counts)
                             : radix_sort(keys, keys + words, count, width, counts);
        out->keys.low = low;
    } else if (!ordered) {
        std::sort(keys, keys + count);
    }
    out->scratch = std::move(scratch);
    return true;
}

void time_order(const RETENTION_TARGET *targets, uint32_t count, uint32_t *order) noexcept {
    bool done = true;
    bool moved = order_by_time(targets, count, &done, [&](const uint32_t *source) {
        std::copy(source, source + count, order);
    });
    if (moved && done) return;
    std::iota(order, order + count, 0U);
    if (!done)
        std::stable_sort(order, order + count, [targets](uint32_t a, uint32_t b) {
            return targets[a].time < targets[b].time;
        });
}

}  // namespace dravretention
