// Two targets of one id: a run reports ids, so a caller that deletes by id would delete the
// target kept under the same id as the one pruned. An id is read within its 256 bytes, as the
// run reads it.
#include "guards/target_ids.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

namespace dravretention {

Status check_target_ids(const RETENTION_TARGET *targets, uint32_t count, uint32_t *problems,
                        uint32_t *first, uint32_t *second) noexcept {
    if ((count != 0 && targets == nullptr) || problems == nullptr || first == nullptr ||
        second == nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    *problems = 0;
    *first = *second = UINT32_MAX;
    try {
        std::unordered_map<std::string_view, uint32_t> seen;
        seen.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const char *id = targets[i].id;
            const auto [at, added] =
                seen.emplace(std::string_view(id, strnlen(id, sizeof targets[i].id)), i);
            if (added) continue;
            *problems = RETENTION_PROBLEM_DUPLICATE_ID;
            *first = at->second;
            *second = i;
            return Status::ok();
        }
    } catch (const std::bad_alloc &) {
        return Status::error(CORE_ERR_NO_MEMORY);
    }
    return Status::ok();
}

}  // namespace dravretention
