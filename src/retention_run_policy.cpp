// The retention run and the batch run: the store reads, the caller's listing, the time sort,
// the engine's decision (retention_engine.h) and the reporting, with their debug log lines.
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "base_name.h"
#include "pair_lock.h"
#include "retention_engine.h"
#include "retention_error.h"
#include "retention_guards.h"
#include "retention_sort.h"
#include "timezone_check.h"
#include "zone_time.h"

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

// Everything between the Start line and the End line; the target array and the reasons are
// freed before the caller writes the End line.
int run_policy(const char *prefix, const char *name, RETENTION_LIST_TARGETS_FN listTargets,
               RETENTION_NOT_RETAINED_FN notRetained, SZLIST **ids) {
    RETENTION_POLICY policy{};
    char timezone[RETENTION_TZ_BUF_SIZE] = {};
    int result, zone_read = 1;
    {
        // The two reads' lock waits share one bound; the listing that follows is the caller's.
        const CallBound bound;
        result = DRAVRETENTIONGetPolicyInfo(prefix, name, &policy);
        if (result == 0) zone_read = DRAVRETENTIONGetPolicyTimezone(prefix, name, timezone);
    }
    if (result == 1) return 0;
    if (result != 0) return -1;
    timezone[RETENTION_TZ_BUF_SIZE - 1] = '\0';

    if (policy.policyType == 0) return 0;

    // A zone that could not be read, or that the C library would not read as written (a typo
    // runs in UTC, a path may reach a FIFO), would prune by another calendar than the pair's:
    // the run ends before the listing. No stored zone (1) or an empty one means the caller's.
    // The zone is read once, here; the rules convert in it themselves, and TZ is set to it
    // while they run only for what the caller expects of the run.
    if (zone_read == -1) return -1;
    const bool own = timezone[0] != '\0';
    Zone zone;
    if (own && load_zone(timezone, &zone) != 0) return -1;

    RETENTION_TARGET *listed = nullptr;
    uint32_t count = 0;
    int32_t extraDropNum = 0;
    result = listTargets(name, &listed, &count, &extraDropNum);
    Block<RETENTION_TARGET> targets(listed);
    if (result != 0) return -1;

    Block<uint32_t> reasons;
    if (count != 0) {
        reasons.reset(static_cast<uint32_t *>(std::calloc(count, sizeof(uint32_t))));
        if (!reasons) {
            RETENTION_ERR(CORE_ERR_NO_MEMORY);
            return -1;
        }
    }

    // A null array is refused; with targets promised it is refused before the sort, with none
    // after the (empty) sorted listing.
    if (!targets && count != 0) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    sort_targets(targets.get(), count);
    RUN_LOG("Sorted snapshot targets:");
    if (!targets) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (debug_logged()) {
        for (uint32_t i = 0; i < count; ++i) {
            const RETENTION_TARGET &target = targets.get()[i];
            log_target(target, BoundedId(target));
        }
    }

    if (count != 0 && decide_retention(policy, own ? &zone : nullptr, own ? timezone : nullptr,
                                       extraDropNum, targets.get(), count, reasons.get()) != 0)
        return -1;

    RUN_LOG("Not retained snapshot targets:");
    const bool target_lines = debug_logged();
    for (uint32_t i = 0; i < count; ++i) {
        if (reasons.get()[i] != 0) continue;
        const RETENTION_TARGET &target = targets.get()[i];
        const BoundedId id(target);
        if (target_lines) log_target(target, id);
        if (notRetained != nullptr) notRetained(name, &target);
        if (ids != nullptr && DLIBCSzListPush(ids, id.text()) < 0) return -1;
    }
    return 0;
}

const char *shown(const char *text) {
    return text != nullptr ? text : "(null)";
}

}  // namespace

}  // namespace dravretention

using namespace dravretention;

extern "C" int DRAVRETENTIONRunPolicy(const char *prefix, const char *name,
                                      RETENTION_LIST_TARGETS_FN listTargets,
                                      RETENTION_NOT_RETAINED_FN notRetained,
                                      SZLIST **ids) noexcept {
    if (prefix == nullptr || name == nullptr || listTargets == nullptr ||
        (ids != nullptr && *ids == nullptr)) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        RUN_LOG("End retention of prefix = %s, name = %s", shown(prefix), shown(name));
        return -1;
    }
    RUN_LOG("Start retention of prefix = %s, name = %s", prefix, name);
    int result = run_policy(prefix, name, listTargets, notRetained, ids);
    RUN_LOG("End retention of prefix = %s, name = %s", prefix, name);
    return result;
}

extern "C" int DRAVRETENTIONRunPoliciesByIds(const char *prefix, const SZLIST *names,
                                             RETENTION_LIST_TARGETS_FN listTargets,
                                             RETENTION_NOT_RETAINED_FN notRetained,
                                             SZLIST ***idLists) noexcept {
    if (prefix == nullptr || names == nullptr || listTargets == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The count is read again before every run.
    for (int32_t i = 0; i < names->count; ++i) {
        SZLIST **ids = idLists != nullptr ? idLists[i] : nullptr;
        if (DRAVRETENTIONRunPolicy(prefix, DLIBCSzListGet(names, i), listTargets, notRetained,
                                   ids) != 0)
            return -1;
    }
    return 0;
}
