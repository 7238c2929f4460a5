// The names that the store gives what is on its way out or in: a pair's removal names and a
// record's replacement (invariants 8 and 9 of store_layout.h).
#include "store/store_names.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/store_layout.h"
#include "tree/pair_name.h"

namespace dravretention {

namespace {

std::string removal_name_of(uint64_t value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string name(kRemovalMarker);
    for (int shift = 60; shift >= 0; shift -= 4) name.append(1, hex[(value >> shift) & 0xf]);
    return name;
}

// A 64-bit hash of the name, one of a family told apart by seed: FNV-1a from a basis of the
// seed's, then splitmix64's finaliser to spread it. Uniqueness is all that counts; names that
// clash only send a remove on to the next candidate.
uint64_t name_hash(std::string_view name, uint64_t seed) {
    uint64_t hash = 14695981039346656037ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ULL;
    hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebULL;
    return hash ^ (hash >> 31);
}

}  // namespace

std::array<std::string, 2> removal_names(const char *name) {
    return {removal_name_of(name_hash(name, 0)), removal_name_of(name_hash(name, 1))};
}

std::string random_removal_name() {
    return hidden_name(kRemovalMarker);
}

std::string replacement_name(const char *record) {
    return std::string(1, '.').append(record).append(kReplacementSuffix);
}

}  // namespace dravretention
