// The prune-all verdict of a plan or a run: one whose rules retain nothing beyond the newest
// hour's targets and the locked ones almost always says less than its author meant (a type
// without a rule, counts of 0, an extra drop as large as what the rules keep). The newest hour
// alone is no keep of the policy's: it only spares what a scheduler has just made. The cause is
// looked for in the order an author would check: the type, then the extra drop, then the counts.
// The within rule is no keep of the policy's either: it comes with the call and spares only the
// last targets, so a policy that keeps nothing trips the guard also when a duration is given.
#include "guards/plan_check.h"

#include <cstring>
#include <new>
#include <string>

#include "guards/guard_words.h"

namespace dravretention {

namespace {

// What a rule keeps: any reason but the lock, the newest hour and the within rule.
constexpr uint32_t kNotKeptByRules =
    RETENTION_REASON_LOCKED | RETENTION_REASON_NEWEST_HOUR | RETENTION_REASON_WITHIN;

bool locked(const RETENTION_TARGET &t) {
    return t.user_lock == 1 || t.app_lock == 1;
}

std::string targets_text(uint32_t n) {
    return std::to_string(n) + (n == 1 ? " target" : " targets");
}

struct Tally {
    RETENTION_PLAN_CHECK check{};
    uint32_t kept_beyond_before = 0;  // unlocked, kept by a rule before the extra drop
    uint32_t kept_beyond_after = 0;   // the same after it
    bool all = false;                 // every unlocked target is pruned
    uint32_t spared = 0;              // NEWEST_HOUR and WITHIN of the unlocked ones retained
};

Tally tally(const RETENTION_TARGET *targets, uint32_t count, const uint32_t *reasons,
            const uint32_t *verdict) {
    Tally t;
    for (uint32_t i = 0; i < count; ++i) {
        // The run sorts stably: of equal times the last listed comes last.
        if (targets[i].time >= targets[t.check.newest].time) t.check.newest = i;
        if (locked(targets[i])) continue;
        ++t.check.unlocked;
        t.check.unlockedPruned += verdict[i] == 0;
        t.check.keptByRules += reasons[i] != 0;
        t.kept_beyond_before += (reasons[i] & ~kNotKeptByRules) != 0;
        t.kept_beyond_after += (verdict[i] & ~kNotKeptByRules) != 0;
        t.spared |= verdict[i] & (RETENTION_REASON_NEWEST_HOUR | RETENTION_REASON_WITHIN);
    }
    t.all = t.check.unlocked > 0 && t.check.unlockedPruned == t.check.unlocked;
    return t;
}

uint32_t cause(const RETENTION_POLICY &policy, int32_t extra_drop, const Tally &t) {
    if ((static_cast<uint32_t>(policy.policyType) & kRuleBits) == 0)
        return RETENTION_PROBLEM_TYPE_BITS;
    const uint32_t kept = t.all ? t.check.keptByRules : t.kept_beyond_before;
    if (extra_drop > 0 && kept > 0 && static_cast<uint32_t>(extra_drop) >= kept)
        return RETENTION_PROBLEM_EXTRA_DROP;
    return RETENTION_PROBLEM_KEEPS_NOTHING;
}

// What spares the unlocked targets that stay when the rules keep none: "the newest hour", "the
// keep-within duration" or both; the first form for the targets ("the newest hour's").
std::string spared_text(uint32_t spared, bool targets) {
    const bool hour = (spared & RETENTION_REASON_NEWEST_HOUR) != 0;
    const bool within = (spared & RETENTION_REASON_WITHIN) != 0;
    const std::string newest_hour = targets ? "the newest hour's" : "the newest hour";
    const std::string duration =
        targets ? "those within the keep-within duration" : "the keep-within duration";
    if (hour && within) return newest_hour + " and " + duration;
    return within ? duration : newest_hour;
}

// "the policy prunes every unlocked target (3 of 3 targets): the rules keep no unlocked target
// (policy type 4: recently 0)"
std::string sentence(const RETENTION_POLICY &policy, int32_t extra_drop,
                     const RETENTION_TARGET *targets, uint32_t count, const uint32_t *reasons,
                     const Tally &t) {
    const RETENTION_PLAN_CHECK &c = t.check;
    std::string what;
    const bool newest = !t.all && (c.problems & RETENTION_PROBLEM_PRUNES_NEWEST) != 0;
    if (t.all)
        what = "every unlocked target (" + std::to_string(c.unlocked) + " of " +
               targets_text(count) + ")";
    else if (newest)
        what = "the newest target, " +
               quoted(std::string(targets[c.newest].id, strnlen(targets[c.newest].id, 256)));
    else
        what = "every unlocked target but " + spared_text(t.spared, true) + " (" +
               std::to_string(c.unlockedPruned) + " of " + targets_text(count) + ")";
    const std::string beyond = t.all ? "" : " beyond " + spared_text(t.spared, false);
    const std::string rules = " (" + rules_and_counts(policy) + ")";
    std::string why;
    if ((c.problems & RETENTION_PROBLEM_TYPE_BITS) != 0)
        why = type_bits_sentence(policy.policyType);
    else if ((c.problems & RETENTION_PROBLEM_EXTRA_DROP) != 0)
        why = "the extra drop of " + std::to_string(extra_drop) +
              " is as large as what the rules keep unlocked" + beyond + " (" +
              targets_text(t.all ? c.keptByRules : t.kept_beyond_before) + ")";
    else if (t.all && c.keptByRules > 0)
        // A verdict that is not the plan's (a run's report): the plan retains what it prunes.
        why = "the plan retains " + std::to_string(c.keptByRules) + " of them" + rules +
              ", but the verdict does not";
    else if (newest && reasons[c.newest] != 0)
        why = "the plan retains it" + rules + ", but the verdict does not";
    else if (!t.all && !newest && t.kept_beyond_before > 0)
        why = "the plan retains " + targets_text(t.kept_beyond_before) + beyond + rules +
              ", but the verdict does not";
    else
        why = "the rules keep no unlocked target" + beyond + rules;
    return "the policy prunes " + what + ": " + why;
}

}  // namespace

Status check_plan(const RETENTION_POLICY *policy, int32_t extra_drop,
                  const RETENTION_TARGET *targets, uint32_t count, const uint32_t *reasons,
                  const uint32_t *verdict, RETENTION_PLAN_CHECK *check, char **text) noexcept {
    if (policy == nullptr || check == nullptr ||
        (count != 0 && (targets == nullptr || reasons == nullptr)) ||
        (text != nullptr && *text != nullptr))
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    Tally t = tally(targets, count, reasons, verdict != nullptr ? verdict : reasons);
    RETENTION_PLAN_CHECK &c = t.check;
    const bool beyond = c.unlockedPruned > 0 && t.kept_beyond_after == 0;
    if (t.all || beyond) c.problems |= RETENTION_PROBLEM_PRUNES_ALL;
    if (count > 0 && (verdict != nullptr ? verdict : reasons)[c.newest] == 0)
        c.problems |= RETENTION_PROBLEM_PRUNES_NEWEST;
    if (c.problems != 0) c.problems |= cause(*policy, extra_drop, t);
    *check = c;
    if (text == nullptr || c.problems == 0) return Status::ok();
    try {
        return hand_out(sentence(*policy, extra_drop, targets, count, reasons, t), text);
    } catch (const std::bad_alloc &) {
        return Status::error(CORE_ERR_NO_MEMORY);
    }
}

}  // namespace dravretention
