// The plan: the library's public plan (DRAVRETENTIONPlanTargets), which decides with the engine
// of the retention run, so that what `plan` shows is what `run` would report.
#include "plan/plan.h"

#include <algorithm>

#include "policy_fields.h"
#include "support/count_words.h"
#include "support/duration.h"
#include "support/progress.h"
#include "support/tool_support.h"

namespace dravtool {

size_t Plan::kept_count() const {
    size_t n = 0;
    for (size_t i = 0; i < targets.size(); ++i) n += kept(i);
    return n;
}

const std::vector<ReasonName> &reason_names() {
    static const std::vector<ReasonName> names = [] {
        std::vector<ReasonName> list;
        for (size_t i = 0; i < drav::kCountFieldCount; ++i)
            list.push_back({drav::kCountFields[i].reason, kCountWords[i].reason_word});
        for (const ReasonWord &other : kOtherReasonWords)
            list.push_back({other.reason, other.word});
        return list;
    }();
    return names;
}

std::vector<std::string> reason_words(uint32_t reasons, bool retention_off) {
    if (retention_off) return {"off"};
    std::vector<std::string> words;
    for (const auto &r : reason_names())
        if (reasons & r.bit) words.emplace_back(r.name);
    return words;
}

std::vector<std::string> reason_words(const Plan &plan, size_t i) {
    return reason_words(plan.reasons[i], plan.retention_off);
}

bool dropped(const Plan &plan, size_t i) {
    return !plan.retention_off && plan.verdict[i] == 0 && plan.reasons[i] != 0;
}

std::string keep_within_text(const Plan &plan) {
    return plan.keep_within == 0 ? "" : "; keep within " + format_exact_duration(plan.keep_within);
}

Plan make_plan(PlanRequest request) {
    Plan plan;
    plan.policy = request.policy;
    plan.timezone = std::move(request.timezone);
    plan.zone_source = std::move(request.zone_source);
    plan.extra_drop = request.extra_drop;
    plan.keep_within = request.keep_within;
    plan.targets = std::move(request.targets);
    if (plan.targets.size() > UINT32_MAX)
        throw ToolError(kExitFailure, "more targets than a retention run takes (4294967295)");
    const auto count = static_cast<uint32_t>(plan.targets.size());
    Progress stage("planning " + std::to_string(count) + (count == 1 ? " target" : " targets"));
    // Shown oldest first, equal times in listing order: the order in which the library takes
    // them, so the words of the sorted copy are those of the listing. caller_data holds the
    // listing order, so an in-place sort needs no copy of the targets.
    auto earlier = [](const RETENTION_TARGET &a, const RETENTION_TARGET &b) {
        return a.time != b.time ? a.time < b.time : a.caller_data < b.caller_data;
    };
    if (!std::is_sorted(plan.targets.begin(), plan.targets.end(), earlier))
        std::sort(plan.targets.begin(), plan.targets.end(), earlier);
    plan.reasons.assign(count, 0);
    plan.retention_off = plan.policy.policyType == 0;
    // Twice when there is an extra drop: without it for the reasons of the targets it gives up.
    auto decide = [&](int32_t extra_drop, std::vector<uint32_t> &words) {
        clear_failure();
        if (DRAVRETENTIONPlanTargetsWithin(&plan.policy, plan.timezone.c_str(), extra_drop,
                                           plan.keep_within, plan.targets.data(), count,
                                           words.data()) == 0)
            return;
        std::string reason = failure_reason();
        bool periodic = drav::period_rules_on(plan.policy);
        bool late = std::any_of(
            plan.targets.begin(), plan.targets.end(),
            [](const RETENTION_TARGET &t) { return t.time > RETENTION_PERIODIC_TIME_MAX; });
        if (periodic && late)
            reason +=
                " (the period rules place times up to 2147483647, "
                "2038-01-19T03:14:07Z, only)";
        throw ToolError(kExitFailure, "the rules could not be applied: " + reason);
    };
    decide(std::min(plan.extra_drop, 0), plan.reasons);
    plan.verdict = plan.reasons;
    if (plan.extra_drop > 0) decide(plan.extra_drop, plan.verdict);
    return plan;
}

}  // namespace dravtool
