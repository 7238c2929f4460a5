// Two targets of one id: a run reports ids, so a caller that deletes by id would delete the
// target kept under the same id as the one pruned. An id is read within its 256 bytes, as the
// run reads it. The ids go into a table of their own hashes and indexes, open addressing with
// a linear probe, at most half full: one read of each id, eight bytes at a time, and a
// comparison of two ids only where their hashes agree.
#include "guards/target_ids.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/retention_guards.h"

namespace dravretention {

namespace {

constexpr size_t kIdSize = sizeof(RETENTION_TARGET::id);
static_assert(kIdSize % 8 == 0);

uint64_t mixed(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0x9e3779b97f4a7c15U;
    return h ^ (h >> 29);
}

// A hash of the bytes of id before its NUL (all 256 when it has none).
uint64_t id_hash(const char *id) {
    uint64_t h = 0x243f6a8885a308d3U;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101U;
        constexpr uint64_t kHighs = 0x8080808080808080U;
        for (size_t at = 0; at < kIdSize; at += 8) {
            uint64_t word;
            std::memcpy(&word, id + at, 8);
            // The lowest byte that is 0 sets the lowest flagged bit; bytes above it may be
            // flagged falsely, but they lie after the NUL and are masked off.
            const uint64_t zero = (word - kOnes) & ~word & kHighs;
            if (zero == 0) {
                h = mixed(h, word);
                continue;
            }
            const auto before = static_cast<unsigned>(std::countr_zero(zero)) / 8;
            word = before == 0 ? 0 : word & (~uint64_t{0} >> (64 - 8 * before));
            return mixed(mixed(h, word), at + before);
        }
        return mixed(h, kIdSize);
    } else {
        const size_t length = strnlen(id, kIdSize);
        for (size_t i = 0; i < length; ++i) h = mixed(h, static_cast<unsigned char>(id[i]));
        return mixed(h, length);
    }
}

}  // namespace

Status check_target_ids(const RETENTION_TARGET *targets, uint32_t count, uint32_t *problems,
                        uint32_t *first, uint32_t *second) noexcept {
    if ((count != 0 && targets == nullptr) || problems == nullptr || first == nullptr ||
        second == nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    *problems = 0;
    *first = *second = UINT32_MAX;
    if (count < 2) return Status::ok();
    // A place holds the hash's upper half above the index plus one (0: empty).
    const size_t places = std::bit_ceil(size_t{count} * 2);
    Block<uint64_t> table(static_cast<uint64_t *>(std::calloc(places, sizeof(uint64_t))));
    if (!table) return Status::error(CORE_ERR_NO_MEMORY);
    const size_t mask = places - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t h = id_hash(targets[i].id);
        const uint64_t tag = h >> 32;
        for (size_t at = h & mask;; at = (at + 1) & mask) {
            const uint64_t place = table.get()[at];
            if (place == 0) {
                table.get()[at] = tag << 32 | (uint64_t{i} + 1);
                break;
            }
            const auto earlier = static_cast<uint32_t>(place & UINT32_MAX) - 1;
            if (place >> 32 != tag ||
                std::strncmp(targets[earlier].id, targets[i].id, kIdSize) != 0)
                continue;
            *problems = RETENTION_PROBLEM_DUPLICATE_ID;
            *first = earlier;
            *second = i;
            return Status::ok();
        }
    }
    return Status::ok();
}

}  // namespace dravretention
