// Plan output in text and JSON. Local times are shown in the zone that the rules used.
#include "plan_output.h"

#include <json-c/json.h>

#include <algorithm>
#include <memory>

#include "targets_input.h"
#include "tool_support.h"

namespace dravtool {

namespace {

// Writes a finished plan in three forms: bare ids ended by NUL, lines of text, and one JSON
// document. The writers share listed to apply the filter to single targets, while the closing
// summaries count the whole plan. The text and JSON writers hold a ZoneSwitch for as long as they
// format local times. JSON objects are reference counted: each child passes to its parent when
// added, so the owner of the root releases the entire tree through this deleter.
struct JsonPut {
    void operator()(json_object *obj) const { json_object_put(obj); }
};
using JsonOwner = std::unique_ptr<json_object, JsonPut>;

// The separator depends on the text so far being non-empty, so no words give an empty string and
// one word stands without a separator.
std::string join(const std::vector<std::string> &words, const char *sep) {
    std::string text;
    for (const auto &w : words) {
        if (!text.empty()) text += sep;
        text += w;
    }
    return text;
}

std::string zone_text(const Plan &plan) {
    return plan.timezone.empty() ? std::string("the local time of this process") : plan.timezone;
}

// Comparing the two truth values serves both filters: a kept target under the pruned filter gives
// true == false and is left out, a pruned one gives false == false and is listed.
bool listed(const Plan &plan, size_t i, PlanFilter filter) {
    return filter == PlanFilter::all || plan.kept(i) == (filter == PlanFilter::kept);
}

// Returns a new reference that the caller must add to a parent or release. The length is passed
// along, so the text is not measured by a terminating NUL.
json_object *new_string(const std::string &s) {
    return json_object_new_string_len(s.data(), static_cast<int>(s.size()));
}

}  // namespace

std::string describe_policy(const RETENTION_POLICY &p) {
    return "policy type " + std::to_string(p.policyType) + ", hourly " +
           std::to_string(p.hourlyRetainNum) + ", daily " + std::to_string(p.dailyRetainNum) +
           ", weekly " + std::to_string(p.weeklyRetainNum) + ", monthly " +
           std::to_string(p.monthlyRetainNum) + ", yearly " + std::to_string(p.yearlyRetainNum) +
           ", recently " + std::to_string(p.recentlyRetainNum);
}

// Ids are written as they are, with no test for control characters: the NUL after each one marks
// its end even when the id holds a newline.
void write_plan_ids(std::ostream &out, const Plan &plan, PlanFilter filter) {
    for (size_t i = 0; i < plan.targets.size(); ++i)
        if (listed(plan, i, filter)) out << plan.targets[i].id << '\0';
}

void write_plan_text(std::ostream &out, const Plan &plan, PlanFilter filter) {
    // The reader refused such ids; a line is never split by one that came another way.
    for (const auto &t : plan.targets)
        if (control_character_at(t.id) != std::string::npos)
            throw ToolError(kExitFailure, "a target id holds a control character");
    // Has to stay in scope until the last format_local call below, which shows the times in the
    // plan's zone.
    ZoneSwitch zone(plan.timezone);
    // The width is taken over all targets, listed or not, so the columns do not shift with the
    // filter.
    size_t width = 0;
    for (const auto &t : plan.targets)
        width = std::max(width, std::char_traits<char>::length(t.id));
    // One very long id must not push every reason far to the right. If the longest has 55 bytes
    // the width is 40: an id of 12 gets 28 blanks, and the one of 55 simply runs over.
    width = std::min<size_t>(width, 40);
    for (size_t i = 0; i < plan.targets.size(); ++i) {
        if (!listed(plan, i, filter)) continue;
        const auto &t = plan.targets[i];
        std::string id = t.id;
        // Both words are filled to seven characters so that the times line up.
        std::string line = plan.kept(i) ? "keep   " : "prune  ";
        line += format_local(t.time);
        line += "  ";
        line += id;
        std::string reasons = join(reason_words(plan, i), ", ");
        // A target given up by the extra drop still has the reasons for which the rules kept it,
        // so they are shown in brackets rather than as grounds for keeping it.
        if (dropped(plan, i)) reasons = "given up by the extra drop (" + reasons + ")";
        // Padding is added only when reasons follow, which keeps blanks off the end of the other
        // lines.
        if (!reasons.empty()) {
            if (id.size() < width) line.append(width - id.size(), ' ');
            line += "  ";
            line += reasons;
        }
        out << line << '\n';
    }
    // Counted over the plan and not over the lines written, so --only keep still reports how many
    // are pruned.
    size_t kept = plan.kept_count();
    out << plan.targets.size() << (plan.targets.size() == 1 ? " target: " : " targets: ") << kept
        << " kept, " << plan.targets.size() - kept << " pruned (" << describe_policy(plan.policy)
        << "; zone " << zone_text(plan) << "; extra drop " << plan.extra_drop
        << (plan.retention_off ? "; policy type 0: retention is off" : "") << ")\n";
}

// Needs no test for control characters in ids, because json-c escapes them in its output.
void write_plan_json(std::ostream &out, const Plan &plan, PlanFilter filter) {
    ZoneSwitch zone(plan.timezone);
    JsonOwner root(json_object_new_object());
    json_object *policy = json_object_new_object();
    json_object_object_add(policy, "policyType", json_object_new_int(plan.policy.policyType));
    // The counts are unsigned 32-bit values, and one such as 4294967295 does not fit the signed
    // 32-bit integer used for the policy type.
    json_object_object_add(policy, "hourly", json_object_new_int64(plan.policy.hourlyRetainNum));
    json_object_object_add(policy, "daily", json_object_new_int64(plan.policy.dailyRetainNum));
    json_object_object_add(policy, "weekly", json_object_new_int64(plan.policy.weeklyRetainNum));
    json_object_object_add(policy, "monthly", json_object_new_int64(plan.policy.monthlyRetainNum));
    json_object_object_add(policy, "yearly", json_object_new_int64(plan.policy.yearlyRetainNum));
    json_object_object_add(policy, "recently",
                           json_object_new_int64(plan.policy.recentlyRetainNum));
    json_object_object_add(root.get(), "policy", policy);
    json_object_object_add(root.get(), "timezone", new_string(plan.timezone));
    json_object_object_add(root.get(), "extra_drop", json_object_new_int(plan.extra_drop));
    json_object_object_add(root.get(), "retention_off",
                           json_object_new_boolean(plan.retention_off));
    // The size only reserves room; with a filter fewer items may be added.
    json_object *targets = json_object_new_array_ext(static_cast<int>(plan.targets.size()));
    for (size_t i = 0; i < plan.targets.size(); ++i) {
        if (!listed(plan, i, filter)) continue;
        const auto &t = plan.targets[i];
        json_object *item = json_object_new_object();
        json_object_object_add(item, "id", new_string(t.id));
        json_object_object_add(item, "time", json_object_new_uint64(t.time));
        json_object_object_add(item, "local_time", new_string(format_local(t.time)));
        json_object_object_add(item, "user_lock", json_object_new_int(t.user_lock));
        json_object_object_add(item, "app_lock", json_object_new_int(t.app_lock));
        json_object_object_add(item, "keep", json_object_new_boolean(plan.kept(i)));
        // Added even when there are no reasons, so a reader finds an array, possibly empty, in
        // every item.
        json_object *reasons = json_object_new_array();
        for (const auto &w : reason_words(plan, i)) json_object_array_add(reasons, new_string(w));
        json_object_object_add(item, "reasons", reasons);
        json_object_object_add(item, "dropped", json_object_new_boolean(dropped(plan, i)));
        json_object_array_add(targets, item);
    }
    json_object_object_add(root.get(), "targets", targets);
    size_t kept = plan.kept_count();
    json_object *summary = json_object_new_object();
    json_object_object_add(summary, "targets", json_object_new_uint64(plan.targets.size()));
    json_object_object_add(summary, "kept", json_object_new_uint64(kept));
    json_object_object_add(summary, "pruned", json_object_new_uint64(plan.targets.size() - kept));
    json_object_object_add(root.get(), "summary", summary);
    // The text belongs to the root object and is freed with it, so it must be written out before
    // root goes out of scope.
    const char *text = json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PLAIN);
    if (!text) throw ToolError(kExitFailure, "out of memory");
    out << text << '\n';
}

}  // namespace dravtool
