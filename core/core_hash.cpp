// SZHASH: a string-to-string hash that remembers the order in which keys were first set.
#include <new>
#include <string_view>

#include "core_private.h"

extern "C" SZHASH *DLIBCSzHashAlloc(int /*initialSize*/) noexcept {
    auto *hash = new (std::nothrow) SZHASH;
    if (hash == nullptr) CORE_ERR(CORE_ERR_NO_MEMORY);
    return hash;
}

extern "C" void DLIBCSzHashFree(SZHASH *hash) noexcept {
    delete hash;
}

extern "C" const char *DLIBCSzHashGetValue(const SZHASH *hash, const char *key) noexcept {
    if (hash == nullptr || key == nullptr) {
        CORE_ERR(CORE_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    // The lookup allocates nothing, so a null result always means that the key is absent.
    auto found = hash->index.find(std::string_view(key));
    return found == hash->index.end() ? nullptr : hash->pairs[found->second].second.c_str();
}

extern "C" int DLIBCSzHashSetValue(SZHASH **hash, const char *key, const char *value) noexcept {
    if (hash == nullptr || key == nullptr || value == nullptr) {
        CORE_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (*hash == nullptr && (*hash = DLIBCSzHashAlloc(0)) == nullptr) return -1;
    SZHASH &h = **hash;
    try {
        std::string k(key);
        auto found = h.index.find(k);
        if (found != h.index.end()) {
            h.pairs[found->second].second.assign(value);
            return 0;
        }
        // Reserve both containers first so that a failed allocation leaves the hash unchanged.
        h.pairs.reserve(h.pairs.size() + 1);
        std::pair<std::string, std::string> entry(k, value);
        h.index.emplace(std::move(k), h.pairs.size());
        h.pairs.push_back(std::move(entry));
        return 0;
    } catch (...) {
        CORE_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }
}
