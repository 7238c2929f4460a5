// Comparison output. Both plans sorted the same targets the same way, so index i is the same
// target in both.
#include "plan/compare_output.h"

#include <algorithm>
#include <vector>

#include "plan/plan_output.h"
#include "support/json_output.h"
#include "support/tool_support.h"
#include "tz_switch.h"

namespace dravtool {

namespace {

// Turns two finished plans into a report of what differs, as text or as JSON. Both writers first
// collect, in rising index order, the targets whose verdict flips; one that stays kept for other
// reasons is not listed, though the totals still count it. For each collected index they read both
// plans and describe its fate on either side, then add the totals of the whole plans. Nothing is
// decided here, and both plans must hold equally many targets, since one index reads both.
std::vector<size_t> changed(const Comparison &c) {
    std::vector<size_t> indexes;
    for (size_t i = 0; i < c.before.targets.size(); ++i)
        if (c.before.kept(i) != c.after.kept(i)) indexes.push_back(i);
    return indexes;
}

// The first word comes from the verdict, the reasons from the bits before the extra drop. So a
// target given up by the drop reads "prune (given up by the extra drop: A, B)", and one that no
// rule keeps is a bare "prune".
std::string fate_text(const Plan &plan, size_t i) {
    std::string text = plan.kept(i) ? "keep" : "prune";
    std::string reasons;
    for (const auto &w : reason_words(plan, i)) reasons += (reasons.empty() ? "" : ", ") + w;
    if (dropped(plan, i))
        reasons = "given up by the extra drop" + (reasons.empty() ? "" : ": " + reasons);
    return reasons.empty() ? text : text + " (" + reasons + ")";
}

// Ownership of the new object passes to the caller. A dropped target has "keep" false but its
// reasons still listed, and "dropped" tells the two apart.
json_object *fate_json(const Plan &plan, size_t i) {
    json_object *fate = json_object_new_object();
    json_object_object_add(fate, "keep", json_object_new_boolean(plan.kept(i)));
    json_object *reasons = json_object_new_array();
    for (const auto &w : reason_words(plan, i)) json_object_array_add(reasons, json_text(w));
    json_object_object_add(fate, "reasons", reasons);
    json_object_object_add(fate, "dropped", json_object_new_boolean(dropped(plan, i)));
    return fate;
}

// Holds what may differ between the sides, the within duration included; the zone and the extra
// drop are shared and stand at the root.
json_object *side_json(const Plan &plan, const std::string &name) {
    json_object *side = json_object_new_object();
    json_object_object_add(side, "source", json_text(name));
    json_object_object_add(side, "policy", policy_json(plan.policy));
    json_object_object_add(side, "keep_within", json_object_new_uint64(plan.keep_within));
    json_object_object_add(side, "retention_off", json_object_new_boolean(plan.retention_off));
    const size_t kept = plan.kept_count();
    json_object_object_add(side, "kept", json_object_new_uint64(kept));
    json_object_object_add(side, "pruned", json_object_new_uint64(plan.targets.size() - kept));
    return side;
}

}  // namespace

void write_comparison_text(std::ostream &out, const Comparison &c) {
    // Not used by name again: it works through its lifetime, so it must stay a named local
    // declared ahead of the first format_local.
    drav::TzSwitch zone(c.before.timezone);
    const std::vector<size_t> indexes = changed(c);
    size_t width = 0;
    for (size_t i : indexes)
        width = std::max(width, std::char_traits<char>::length(c.before.targets[i].id));
    // The id column is as wide as the longest changed id, up to 40 bytes: ids of 6 and 12 give 12,
    // while an id of 50 is printed whole and pushes its own line out.
    width = std::min<size_t>(width, 40);
    size_t now_kept = 0;
    for (size_t i : indexes) {
        const auto &t = c.before.targets[i];
        // Every index here flipped, so kept after means pruned before; the remainder of the list
        // is the newly pruned count.
        now_kept += c.after.kept(i);
        std::string id = t.id;
        // Without the test, width - id.size() would wrap around for an id longer than the cap.
        if (id.size() < width) id.append(width - id.size(), ' ');
        out << (c.after.kept(i) ? "now kept    " : "now pruned  ") << format_local(t.time) << "  "
            << id << "  " << fate_text(c.before, i) << " -> " << fate_text(c.after, i) << '\n';
    }
    out << "before (" << c.before_name << "): " << summary_text(c.before) << " ("
        << describe_policy(c.before.policy) << keep_within_text(c.before) << ")\n";
    out << "after (" << c.after_name << "): " << summary_text(c.after) << " ("
        << describe_policy(c.after.policy) << keep_within_text(c.after) << ")\n";
    out << indexes.size() << " of " << c.before.targets.size() << " targets change: " << now_kept
        << " now kept, " << indexes.size() - now_kept << " now pruned (zone " << zone_text(c.before)
        << "; extra drop " << c.before.extra_drop << ")\n";
}

void write_comparison_json(std::ostream &out, const Comparison &c) {
    drav::TzSwitch zone(c.before.timezone);
    JsonOwner root = new_output_document();
    json_object_object_add(root.get(), "timezone", json_text(c.before.timezone));
    json_object_object_add(root.get(), "zone", json_text(zone_text(c.before)));
    json_object_object_add(root.get(), "extra_drop", json_object_new_int(c.before.extra_drop));
    json_object_object_add(root.get(), "before", side_json(c.before, c.before_name));
    json_object_object_add(root.get(), "after", side_json(c.after, c.after_name));
    const std::vector<size_t> indexes = changed(c);
    // The size only reserves room; the array starts empty and grows by the adds below.
    json_object *list = json_object_new_array_ext(static_cast<int>(indexes.size()));
    size_t now_kept = 0;
    for (size_t i : indexes) {
        const auto &t = c.before.targets[i];
        now_kept += c.after.kept(i);
        // A fresh object per target, extended with both fates and then handed over to the list.
        json_object *item = target_json(t);
        json_object_object_add(item, "before", fate_json(c.before, i));
        json_object_object_add(item, "after", fate_json(c.after, i));
        json_object_array_add(list, item);
    }
    json_object_object_add(root.get(), "changed", list);
    json_object *summary = json_object_new_object();
    json_object_object_add(summary, "targets", json_object_new_uint64(c.before.targets.size()));
    json_object_object_add(summary, "changed", json_object_new_uint64(indexes.size()));
    json_object_object_add(summary, "now_kept", json_object_new_uint64(now_kept));
    json_object_object_add(summary, "now_pruned",
                           json_object_new_uint64(indexes.size() - now_kept));
    json_object_object_add(root.get(), "summary", summary);
    write_json_line(out, root.get());
}

}  // namespace dravtool
