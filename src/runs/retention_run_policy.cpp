// The retention run and the batch run: the store reads, the caller's listing, the time sort,
// the engine's decision (retention_engine.h) and the reporting, with their debug log lines.
#include "runs/retention_run_policy.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/retention_guards.h"
#include "base/status.h"
#include "base_name.h"
#include "engine/retention_engine.h"
#include "engine/retention_sort.h"
#include "locks/pair_lock.h"
#include "store/pair_trees.h"
#include "store/records.h"
#include "tree/pair_name.h"
#include "zone/zone_cache.h"
#include "zone/zone_time.h"

// Every log line starts with this file's name and the line of the statement that writes it.
#define RUN_LOG(format, ...)                                        \
    syslog(LOG_DEBUG, "%s:%d " format, ::drav::base_name(__FILE__), \
           __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace dravretention {

namespace {

// An id fills at most its field; one without a NUL is read no further than the field's end.
constexpr size_t kIdSize = sizeof(RETENTION_TARGET::id);

// The target's id as a NUL-terminated string: the field itself, or a copy when the field is
// full without a NUL.
class BoundedId {
public:
    explicit BoundedId(const RETENTION_TARGET &target) : text_(target.id) {
        if (strnlen(target.id, kIdSize) == kIdSize) {
            std::memcpy(copy_, target.id, kIdSize);
            copy_[kIdSize] = '\0';
            text_ = copy_;
        }
    }
    BoundedId(const BoundedId &) = delete;
    BoundedId &operator=(const BoundedId &) = delete;
    const char *text() const { return text_; }

private:
    const char *text_;
    char copy_[kIdSize + 1];
};

// Whether syslog lets LOG_DEBUG lines through. It drops the others before formatting them, so
// a run whose target lines would be dropped does not look at the ids to write them.
bool debug_logged() {
    return (setlogmask(0) & LOG_MASK(LOG_DEBUG)) != 0;
}

void log_target(const RETENTION_TARGET &target, const BoundedId &id) {
    RUN_LOG("time:%llu user_lock:%d app_lock:%d id:%s",
            static_cast<unsigned long long>(target.time), target.user_lock == 1 ? 1 : 0,
            target.app_lock == 1 ? 1 : 0, id.text());
}

// What a run reads of the store: the policy and, when it is on, the pair's zone, the zone as
// the engine reads it (own: the pair has a zone of its own; else the caller's is used).
struct StoredPolicy {
    RETENTION_POLICY policy{};
    char timezone[RETENTION_TZ_BUF_SIZE] = {};
    bool own = false;
    ZoneRef zone;
};

// Reads the pair's records, the policy record first as the lock order has it, their lock
// waits within one bound (the listing that follows is the caller's), each tree walked once for
// both. not_configured when the pair has no policy or the policy is off: the run then has
// nothing to do.
Status read_stored_policy(const PairName &pair, StoredPolicy &stored) {
    Status zone_read = Status::not_configured();
    {
        const CallBound bound;
        PairTrees trees(pair);
        RETENTION_TRY(read_policy(trees, &stored.policy));
        zone_read = read_timezone(trees, stored.timezone);
    }
    stored.timezone[RETENTION_TZ_BUF_SIZE - 1] = '\0';
    if (stored.policy.policyType == 0) {
        zone_read.report();  // a zone that could not be read fails no run that does nothing
        return Status::not_configured();
    }
    // A zone that could not be read, or that the C library would not read as written (a typo
    // runs in UTC, a path may reach a FIFO), would prune by another calendar than the pair's:
    // the run ends before the listing. No stored zone or an empty one means the caller's.
    // The zone is read once, here; the rules convert in it themselves, and TZ is set to it
    // while they run only for what the caller expects of the run.
    if (zone_read.is_failed()) return zone_read;
    stored.own = stored.timezone[0] != '\0';
    if (stored.own && load_zone(stored.timezone, &stored.zone) != 0) return Status::failed();
    return Status::ok();
}

// The caller's targets and the reason word of each, once listed.
struct Listing {
    Block<RETENTION_TARGET> targets;
    uint32_t count = 0;
    int32_t extraDropNum = 0;
    Block<uint32_t> reasons;
};

// Lists the pair's targets through the caller and sorts them into time order, with the
// sorted listing's log lines.
Status list_sorted_targets(const char *name, RETENTION_LIST_TARGETS_FN listTargets,
                           Listing &listing) {
    RETENTION_TARGET *listed = nullptr;
    const int result = listTargets(name, &listed, &listing.count, &listing.extraDropNum);
    listing.targets.reset(listed);
    if (result != 0) return Status::failed();

    const uint32_t count = listing.count;
    if (count != 0) {
        listing.reasons.reset(static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t))));
        if (!listing.reasons) return Status::error(CORE_ERR_NO_MEMORY);
    }

    // A null array is refused; with targets promised it is refused before the sort, with none
    // after the (empty) sorted listing.
    RETENTION_TARGET *targets = listing.targets.get();
    if (!targets && count != 0) return Status::error(CORE_ERR_BAD_ARGUMENT);
    sort_targets(targets, count);
    RUN_LOG("Sorted snapshot targets:");
    if (!targets) return Status::error(CORE_ERR_BAD_ARGUMENT);
    if (debug_logged()) {
        for (uint32_t i = 0; i < count; ++i) log_target(targets[i], BoundedId(targets[i]));
    }
    return Status::ok();
}

// Tells the caller of each target not retained, in time order, with its log line, and adds
// its id to *ids when asked for.
Status report_not_retained(const char *name, const Listing &listing,
                           RETENTION_NOT_RETAINED_FN notRetained, SZLIST **ids) {
    RUN_LOG("Not retained snapshot targets:");
    const bool target_lines = debug_logged();
    for (uint32_t i = 0; i < listing.count; ++i) {
        if (listing.reasons.get()[i] != 0) continue;
        const RETENTION_TARGET &target = listing.targets.get()[i];
        const BoundedId id(target);
        if (target_lines) log_target(target, id);
        if (notRetained != nullptr) notRetained(name, &target);
        if (ids != nullptr && DLIBCSzListPush(ids, id.text()) < 0) return Status::failed();
    }
    return Status::ok();
}

// Everything between the Start line and the End line; the target array and the reasons are
// freed before the caller writes the End line.
Status run_between_log_lines(const char *prefix, const char *name,
                             RETENTION_LIST_TARGETS_FN listTargets,
                             RETENTION_NOT_RETAINED_FN notRetained, SZLIST **ids,
                             uint64_t keep_within) {
    // The names are checked here, where they come in (a batch run's come from its list).
    const std::optional<PairName> pair = PairName::checked(prefix, name);
    if (!pair) return Status::error(CORE_ERR_BAD_ARGUMENT);
    StoredPolicy stored;
    const Status read = read_stored_policy(*pair, stored);
    if (read.is_not_configured()) return Status::ok();
    RETENTION_TRY(read);

    Listing listing;
    RETENTION_TRY(list_sorted_targets(name, listTargets, listing));
    if (listing.count != 0 &&
        decide_retention(stored.policy, stored.zone.get(), stored.own ? stored.timezone : nullptr,
                         listing.extraDropNum, listing.targets.get(), listing.count,
                         listing.reasons.get(), keep_within) != 0)
        return Status::failed();
    return report_not_retained(name, listing, notRetained, ids);
}

const char *shown(const char *text) {
    return text != nullptr ? text : "(null)";
}

}  // namespace

Status run_policy(const char *prefix, const char *name, RETENTION_LIST_TARGETS_FN listTargets,
                  RETENTION_NOT_RETAINED_FN notRetained, SZLIST **ids,
                  uint64_t keep_within) noexcept {
    if (prefix == nullptr || name == nullptr || listTargets == nullptr ||
        (ids != nullptr && *ids == nullptr)) {
        RUN_LOG("End retention of prefix = %s, name = %s", shown(prefix), shown(name));
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    }
    RUN_LOG("Start retention of prefix = %s, name = %s", prefix, name);
    const Status result =
        run_between_log_lines(prefix, name, listTargets, notRetained, ids, keep_within);
    RUN_LOG("End retention of prefix = %s, name = %s", prefix, name);
    return result;
}

Status run_policies_by_ids(const char *prefix, const SZLIST *names,
                           RETENTION_LIST_TARGETS_FN listTargets,
                           RETENTION_NOT_RETAINED_FN notRetained, SZLIST ***idLists) noexcept {
    if (prefix == nullptr || names == nullptr || listTargets == nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    // The count is read again before every run.
    for (int32_t i = 0; i < names->count; ++i) {
        SZLIST **ids = idLists != nullptr ? idLists[i] : nullptr;
        RETENTION_TRY(run_policy(prefix, DLIBCSzListGet(names, i), listTargets, notRetained, ids));
    }
    return Status::ok();
}

}  // namespace dravretention
