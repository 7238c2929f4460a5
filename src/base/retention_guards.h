// The guards that give back what an operation took, on every way out: core strings, hashes,
// malloc'ed blocks and descriptors (release order: invariant 7 of store_layout.h). The lock
// handles' guard is locks/pair_lock.h's.
#pragma once

#include <cstdlib>
#include <memory>

#include "core_string.h"
#include "dravretention.h"
#include "fd.h"

namespace dravretention {

using drav::CoreString;
using drav::Fd;

// Owns an SZHASH; releases it with DLIBCSzHashFree.
class HashOwner {
public:
    HashOwner() = default;
    HashOwner(const HashOwner &) = delete;
    HashOwner &operator=(const HashOwner &) = delete;
    ~HashOwner() { DLIBCSzHashFree(hash_); }
    SZHASH *get() const { return hash_; }
    SZHASH **address() { return &hash_; }
    void reset(SZHASH *hash) {
        DLIBCSzHashFree(hash_);
        hash_ = hash;
    }

private:
    SZHASH *hash_ = nullptr;
};

// Owns a malloc'ed block; releases it with free().
struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using Block = std::unique_ptr<T, FreeDeleter>;

}  // namespace dravretention
