// The plan: one call of the library's engine, the same that a stored policy's retention run
// makes, so that what `plan` shows is what `run` would report.
#include "plan.h"

#include <algorithm>

#include "retention_private.h"
#include "tool_support.h"

namespace dravtool {

namespace dr = ::dravretention;

// Builds a Plan from a request and answers questions about single targets in it. make_plan sorts
// the targets, then lets the engine fill one mark and one set of reason bits per target, so index
// i means the same target in all three lists. Reordering the targets afterwards would break that
// link. A policy type of 0 skips the engine and sets retention_off, which reason_words and dropped
// test before they look at any bits.
size_t Plan::kept_count() const {
    size_t n = 0;
    for (size_t i = 0; i < targets.size(); ++i) n += kept(i);
    return n;
}

const std::vector<ReasonName> &reason_names() {
    // The order here is the order of the words in every output. The dropped bit is absent because
    // dropped() reports it separately.
    static const std::vector<ReasonName> names = {
        {dr::RETAIN_REASON_HOURLY, "hourly"}, {dr::RETAIN_REASON_DAILY, "daily"},
        {dr::RETAIN_REASON_WEEKLY, "weekly"}, {dr::RETAIN_REASON_MONTHLY, "monthly"},
        {dr::RETAIN_REASON_YEARLY, "yearly"}, {dr::RETAIN_REASON_RECENT, "recent"},
        {dr::RETAIN_REASON_LOCKED, "locked"}, {dr::RETAIN_REASON_NEWEST_HOUR, "newest hour"},
        {dr::RETAIN_REASON_ALL, "all"},
    };
    return names;
}

std::vector<std::string> reason_words(const Plan &plan, size_t i) {
    if (plan.retention_off) return {"off"};
    std::vector<std::string> words;
    for (const auto &r : reason_names())
        if (plan.reasons[i] & r.bit) words.emplace_back(r.name);
    return words;
}

bool dropped(const Plan &plan, size_t i) {
    return !plan.retention_off && (plan.reasons[i] & dr::RETAIN_REASON_DROPPED) != 0;
}

Plan make_plan(PlanRequest request) {
    Plan plan;
    plan.policy = request.policy;
    plan.timezone = std::move(request.timezone);
    plan.zone_source = std::move(request.zone_source);
    plan.extra_drop = request.extra_drop;
    plan.targets = std::move(request.targets);
    // Must precede the cast, which would turn 4294967296 targets into a count of 0.
    if (plan.targets.size() > UINT32_MAX)
        throw ToolError(kExitFailure, "more targets than a retention run takes (4294967295)");
    const auto count = static_cast<uint32_t>(plan.targets.size());
    dr::sort_targets(plan.targets.data(), count);
    plan.marks.assign(count, 0);
    plan.reasons.assign(count, 0);
    // A retention run ends before it lists any target when policyType is 0: nothing is pruned.
    if (plan.policy.policyType == 0) {
        plan.retention_off = true;
        return plan;
    }
    // Cleared before the engine call, so that the reason read after a failure is not left over
    // from an earlier one.
    clear_failure();
    if (dr::decide_retention(plan.policy, plan.timezone.c_str(), plan.extra_drop,
                             plan.targets.data(), count, plan.marks.data(),
                             plan.reasons.data()) != 0) {
        std::string reason = failure_reason();
        bool periodic = (plan.policy.policyType & RETENTION_TYPE_PERIODIC) != 0;
        // A time of 2147483647 is not late, 2147483648 is. The hint is added only when period
        // rules are on too.
        bool late = std::any_of(plan.targets.begin(), plan.targets.end(),
                                [](const RETENTION_TARGET &t) { return t.time > 2147483647u; });
        if (periodic && late)
            reason +=
                " (the period rules place times up to 2147483647, "
                "2038-01-19T03:14:07Z, only)";
        throw ToolError(kExitFailure, "the rules could not be applied: " + reason);
    }
    return plan;
}

}  // namespace dravtool
