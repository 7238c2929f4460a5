// Plan output in text and JSON. Local times are shown in the zone that the rules used.
#include "plan/plan_output.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/targets_input.h"
#include "input/zone_in_effect.h"
#include "policy_fields.h"
#include "support/json_output.h"
#include "support/progress.h"
#include "support/tool_support.h"
#include "tz_switch.h"

namespace dravtool {

namespace {

// Renders a finished plan as text lines with a summary, as NUL-ended ids, or as a JSON document.
// Each writer walks plan.targets by index and asks listed() whether an entry passes the filter,
// while the totals come from the whole plan. The text and JSON writers hold a TzSwitch for the
// plan's zone as long as they run, because local times are formatted in whatever zone is then
// active. The policy helpers loop over drav::kCountFields, so both forms name the counts alike.
std::string join(const std::vector<std::string> &words, const char *sep) {
    std::string text;
    for (const auto &w : words) {
        if (!text.empty()) text += sep;
        text += w;
    }
    return text;
}

// With a filter other than all, the right side is true for kept and false for pruned, so a pruned
// listing passes exactly the targets whose kept(i) is false.
bool listed(const Plan &plan, size_t i, PlanFilter filter) {
    return filter == PlanFilter::all || plan.kept(i) == (filter == PlanFilter::kept);
}

}  // namespace

std::string describe_policy(const RETENTION_POLICY &p) {
    std::string text = "policy type " + std::to_string(p.policyType);
    for (const drav::CountField &f : drav::kCountFields)
        text += std::string(", ") + f.json_member + " " + std::to_string(p.*f.member);
    return text;
}

// A C string cannot contain a NUL, so even an id with a newline in it stays one entry; that is why
// the control character check of write_plan_text is not needed here.
void write_plan_ids(std::ostream &out, const Plan &plan, PlanFilter filter) {
    for (size_t i = 0; i < plan.targets.size(); ++i)
        if (listed(plan, i, filter)) out << plan.targets[i].id << '\0';
}

// The caller owns the returned object until it adds it to a parent, which then frees it.
json_object *policy_json(const RETENTION_POLICY &p) {
    json_object *policy = json_object_new_object();
    json_object_object_add(policy, "policy_type", json_object_new_int(p.policyType));
    // The 64-bit form also carries counts above 2147483647, which json_object_new_int cannot.
    for (const drav::CountField &f : drav::kCountFields)
        json_object_object_add(policy, f.json_member, json_object_new_int64(p.*f.member));
    return policy;
}

// Sets no zone itself: the caller must hold the TzSwitch for local_time to match the plan. The
// caller also owns the result.
json_object *target_json(const RETENTION_TARGET &t) {
    json_object *item = json_object_new_object();
    json_object_object_add(item, "id", json_text(t.id));
    json_object_object_add(item, "time", json_object_new_uint64(t.time));
    json_object_object_add(item, "local_time", json_text(format_local(t.time)));
    json_object_object_add(item, "user_lock", json_object_new_int(t.user_lock));
    json_object_object_add(item, "app_lock", json_object_new_int(t.app_lock));
    return item;
}

std::string summary_text(const Plan &plan) {
    // The pruned number is derived from this count, so the two parts add up to the total. Only a
    // total of exactly 1 takes the singular; 0 gives "0 targets: ".
    const size_t kept = plan.kept_count();
    return std::to_string(plan.targets.size()) +
           (plan.targets.size() == 1 ? " target: " : " targets: ") + std::to_string(kept) +
           " kept, " + std::to_string(plan.targets.size() - kept) + " pruned";
}

std::string zone_text(const Plan &plan) {
    return zone_in_effect(plan.timezone, plan.zone_source);
}

void write_plan_text(std::ostream &out, const Plan &plan, PlanFilter filter) {
    // The reader refused such ids; a line is never split by one that came another way. Each
    // id's length is read once, for the width and for its line.
    const size_t count = plan.targets.size();
    std::vector<uint16_t> lengths(count);
    size_t width = 0;
    // This pass covers every id, including those the filter hides, and ends before anything is
    // written to out, so a refusal leaves no partial listing. strnlen stops at the end of the id
    // array when there is no terminator.
    for (size_t i = 0; i < count; ++i) {
        const char *id = plan.targets[i].id;
        const std::string_view text(id, strnlen(id, sizeof plan.targets[i].id));
        if (control_character_at(text) != std::string::npos)
            throw ToolError(kExitFailure, "a target id holds a control character");
        lengths[i] = static_cast<uint16_t>(text.size());
        width = std::max(width, text.size());
    }
    // The cap keeps one long id from pushing all reasons far right. If the longest id has 55
    // characters, the column is 40 wide: an id of 12 gets 28 spaces of padding, one of 55 gets
    // none and its reasons follow after the two separating spaces.
    width = std::min<size_t>(width, 40);
    drav::TzSwitch zone(plan.timezone);
    // A plan has few sets of reasons: the words of each are joined once.
    std::unordered_map<uint64_t, std::string> reason_texts;
    // The key holds the reason bits in its low 32 bits and the extra drop in bit 32, so equal
    // reasons with and without the drop get separate texts: reasons 5 gives key 5, or 0x100000005
    // when dropped. The returned reference stays valid as the map grows, since unordered_map does
    // not move its elements.
    auto reasons_of = [&](size_t i) -> const std::string & {
        const bool gone = dropped(plan, i);
        const uint64_t key = plan.reasons[i] | (gone ? uint64_t{1} << 32 : 0);
        auto found = reason_texts.find(key);
        if (found != reason_texts.end()) return found->second;
        std::string text = join(reason_words(plan, i), ", ");
        if (gone) text = "given up by the extra drop (" + text + ")";
        return reason_texts.emplace(key, std::move(text)).first->second;
    };
    Progress progress("writing the plan", count, "targets", Progress::Output::standard_output);
    constexpr size_t kFlushAt = size_t{1} << 20;
    std::string lines;
    // The size is tested after a line is added, so the buffer can pass the limit by one line; the
    // extra 1024 bytes leave room for that without growing.
    lines.reserve(kFlushAt + 1024);
    char local[kLocalTimeBytes];
    for (size_t i = 0; i < count; ++i) {
        progress.update(i);
        if (!listed(plan, i, filter)) continue;
        const auto &t = plan.targets[i];
        lines += plan.kept(i) ? "keep   " : "prune  ";
        lines.append(local, format_local(t.time, local));
        lines += "  ";
        lines.append(t.id, lengths[i]);
        const std::string &reasons = reasons_of(i);
        // Padding is added only when reasons follow, so a line without them has no trailing
        // spaces.
        if (!reasons.empty()) {
            if (lengths[i] < width) lines.append(width - lengths[i], ' ');
            lines += "  ";
            lines += reasons;
        }
        lines += '\n';
        if (lines.size() >= kFlushAt) {
            out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
            lines.clear();
        }
    }
    // Writes the lines left below the flush limit; they must go out before the summary, which
    // bypasses the buffer.
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    out << summary_text(plan) << " (" << describe_policy(plan.policy) << "; zone "
        << zone_text(plan) << "; extra drop " << plan.extra_drop << keep_within_text(plan)
        << (plan.retention_off ? "; policy type 0: retention is off" : "") << ")\n";
}

void write_plan_json(std::ostream &out, const Plan &plan, PlanFilter filter) {
    drav::TzSwitch zone(plan.timezone);
    // Everything added to the root belongs to it, so this one owner frees the whole tree, also
    // when an exception leaves the function.
    JsonOwner root = new_output_document();
    json_object_object_add(root.get(), "policy", policy_json(plan.policy));
    json_object_object_add(root.get(), "timezone", json_text(plan.timezone));
    json_object_object_add(root.get(), "zone", json_text(zone_text(plan)));
    json_object_object_add(root.get(), "extra_drop", json_object_new_int(plan.extra_drop));
    json_object_object_add(root.get(), "keep_within", json_object_new_uint64(plan.keep_within));
    json_object_object_add(root.get(), "retention_off",
                           json_object_new_boolean(plan.retention_off));
    // Stays empty here: the elements come from the callback passed to write_json_line, which is
    // given this member's name.
    json_object_object_add(root.get(), "targets", json_object_new_array());
    size_t kept = plan.kept_count();
    json_object *summary = json_object_new_object();
    json_object_object_add(summary, "targets", json_object_new_uint64(plan.targets.size()));
    json_object_object_add(summary, "kept", json_object_new_uint64(kept));
    json_object_object_add(summary, "pruned", json_object_new_uint64(plan.targets.size() - kept));
    json_object_object_add(root.get(), "summary", summary);
    Progress progress("writing the plan", plan.targets.size(), "targets",
                      Progress::Output::standard_output);
    write_json_line(out, root.get(), "targets", plan.targets.size(), [&](size_t i) {
        progress.update(i);
        // Null stands for a target the filter hides; the index still runs over the whole plan. The
        // cast gives both returns the same type, which the lambda's deduced return type requires.
        if (!listed(plan, i, filter)) return static_cast<json_object *>(nullptr);
        json_object *item = target_json(plan.targets[i]);
        json_object_object_add(item, "keep", json_object_new_boolean(plan.kept(i)));
        json_object *reasons = json_object_new_array();
        for (const auto &w : reason_words(plan, i)) json_object_array_add(reasons, json_text(w));
        json_object_object_add(item, "reasons", reasons);
        // The reasons carry no "given up" wording as in the text form, so this member is what
        // tells a reader that the extra drop took the target.
        json_object_object_add(item, "dropped", json_object_new_boolean(dropped(plan, i)));
        return item;
    });
}

}  // namespace dravtool
