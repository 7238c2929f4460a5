// The shells' one check of a pair's names: the names of the C call become a checked pair
// (tree/pair_name.h) that the core below takes, or the call fails with CORE_ERR_BAD_ARGUMENT.
#pragma once

#include <optional>

#include "base/status.h"
#include "tree/pair_name.h"

namespace dravretention {

template <typename Operation>
Status on_pair(const char *prefix, const char *name, Operation operation) {
    const std::optional<PairName> pair = PairName::checked(prefix, name);
    return pair ? operation(*pair) : Status::error(CORE_ERR_BAD_ARGUMENT);
}

}  // namespace dravretention
