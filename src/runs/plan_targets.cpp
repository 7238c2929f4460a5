// The public plan: a policy held in memory applied to targets held in memory by the engine of
// the retention run, in the run's time order but without moving the caller's records.
#include "runs/plan_targets.h"

#include <algorithm>
#include <cstdlib>

#include "base/retention_guards.h"
#include "base/status.h"
#include "engine/retention_engine.h"
#include "engine/retention_sort.h"
#include "zone/zone_cache.h"
#include "zone/zone_time.h"

namespace dravretention {

Status plan_targets(const RETENTION_POLICY *policy, const char *posixTz, int32_t extraDropNum,
                    const RETENTION_TARGET *targets, uint32_t count, uint32_t *reasons,
                    uint64_t keep_within) noexcept {
    if (policy == nullptr || (count != 0 && (targets == nullptr || reasons == nullptr)))
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    // In the run's order: retention off stops it before the zone is looked at, and a zone it
    // cannot use ends it before the listing.
    if (policy->policyType == 0) {
        std::fill(reasons, reasons + count, RETENTION_REASON_ALL);
        return Status::ok();
    }
    // The zone is read here and converted in by this library alone, the caller's too (as the
    // environment was first read): the environment is neither written nor read, so plans may
    // run on any number of threads. Only a caller's zone that this library does not read as
    // the C library does is left to it (localtime_r in the TZ in force).
    const bool own = posixTz != nullptr && posixTz[0] != '\0';
    ZoneRef zone;
    if (own && load_zone(posixTz, &zone) != 0) return Status::failed();
    if (count == 0) return Status::ok();
    if (!own && converts_local_time(*policy) && load_callers_zone(&zone) != 0)
        return Status::failed();
    // The words in time order; the caller's words are written only on success.
    Block<uint32_t> words(static_cast<uint32_t *>(std::malloc(size_t{count} * sizeof(uint32_t))));
    if (!words) return Status::error(CORE_ERR_NO_MEMORY);
    // Each record read once, into a key that holds all the rules need of it.
    KeyOrder keys;
    if (key_order(targets, count, &keys)) {
        if (decide_retention(*policy, zone.get(), extraDropNum, keys.keys, count, words.get(),
                             reasons, keep_within) != 0)
            return Status::failed();
        return Status::ok();
    }
    // Times too wide for the keys, or no memory for them: the records through an order.
    Block<uint32_t> order(static_cast<uint32_t *>(std::malloc(size_t{count} * sizeof(uint32_t))));
    if (!order) return Status::error(CORE_ERR_NO_MEMORY);
    time_order(targets, count, order.get());
    if (decide_retention(*policy, zone.get(), nullptr, extraDropNum,
                         TimeOrdered(targets, order.get()), count, words.get(), keep_within,
                         false) != 0)
        return Status::failed();
    for (uint32_t i = 0; i < count; ++i) reasons[order.get()[i]] = words.get()[i];
    return Status::ok();
}

}  // namespace dravretention
