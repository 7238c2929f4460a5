// Shared inside the core layer: the error macro and the layouts behind the opaque types.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base_name.h"
#include "dravcore.h"

#define CORE_ERR(code) DLIBCErrSetEx((code), ::drav::base_name(__FILE__), __LINE__)

namespace dravcore {

// Lets the index be searched with a string_view, so that a lookup never builds (allocates) a
// std::string: a lookup that could fail for want of memory would look like an absent key.
struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept {
        return std::hash<std::string_view>{}(key);
    }
};

}  // namespace dravcore

// Insertion-ordered: writers rely on the order in which the keys were first set.
struct SZHASH {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::unordered_map<std::string, size_t, dravcore::KeyHash, std::equal_to<>> index;
};

namespace dravcore {

// The public SZLIST is the first member, so a pointer to one is a pointer to the other.
struct SzListImpl {
    SZLIST pub;
    int32_t capacity;
    char **items;
};

}  // namespace dravcore
