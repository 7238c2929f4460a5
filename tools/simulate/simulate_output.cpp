// Simulation reports. Local times are shown in the zone that the rules used.
#include "simulate/simulate_output.h"

#include <cstdio>

#include "input/zone_in_effect.h"
#include "plan/plan.h"
#include "plan/plan_output.h"
#include "policy_fields.h"
#include "support/duration.h"
#include "support/json_output.h"
#include "support/tool_support.h"
#include "tz_switch.h"

namespace dravtool {

namespace {

// Writes a finished Simulation as a text report or as a JSON document. Both writers first switch
// to the zone of the simulation and hold that switch until they return, since format_local is used
// all the way through, also inside the JSON helpers. rule_summaries boils the reason bits of the
// kept snapshots down to one row per rule, for both formats. The JSON helpers each build a subtree
// that the root object takes over, while the kept snapshots are made one by one in a callback.
struct RuleSummary {
    const char *name;
    size_t kept = 0;
    // Stays 0 when kept is 0, so test kept before using it.
    uint64_t oldest = 0;  // time of the oldest snapshot it keeps
};

// Each rule that keeps something at the end, and each rule the policy turns on.
std::vector<RuleSummary> rule_summaries(const Simulation &sim) {
    const RETENTION_POLICY &p = sim.request.policy;
    // Lets a rule that is on but keeps nothing still get its row. The within rule is asked first
    // because its setting lies in the request and not in the policy; a reason without an entry in
    // kCountFields counts as not turned on.
    auto turned_on = [&](uint32_t reason) {
        if (reason == RETENTION_REASON_WITHIN) return sim.request.keep_within != 0;
        for (const drav::CountField &f : drav::kCountFields)
            if (f.reason == reason) return drav::rule_on(p, f) && p.*f.member != 0;
        return false;
    };
    std::vector<RuleSummary> out;
    for (const auto &r : reason_names()) {
        RuleSummary s{r.name};
        // A snapshot kept for several reasons counts under each of them, so the rows can add up to
        // more than sim.kept.size(). kept and reasons run in parallel, one entry per snapshot.
        for (size_t i = 0; i < sim.kept.size(); ++i) {
            if ((sim.reasons[i] & r.bit) == 0) continue;
            // kept is sorted oldest first, so the first match is the oldest; the old value of the
            // counter is 0 only for that one.
            if (s.kept++ == 0) s.oldest = sim.kept[i];
        }
        if (s.kept != 0 || turned_on(r.bit)) out.push_back(s);
    }
    return out;
}

std::string zone_text(const Simulation &sim) {
    return zone_in_effect(sim.request.timezone, "");
}

}  // namespace

void write_simulation_text(std::ostream &out, const Simulation &sim) {
    // Must be a named object: a temporary would be gone by the end of this statement, before the
    // first format_local.
    drav::TzSwitch zone(sim.request.timezone);
    // The kept snapshots are among those made, so made - kept below cannot wrap.
    const uint64_t made = sim.request.count;
    out << "simulate: " << made << (made == 1 ? " snapshot" : " snapshots") << ", one every "
        << format_exact_duration(sim.request.every) << ", from " << format_local(sim.request.start)
        << " to " << format_local(sim.end) << '\n'
        << describe_policy(sim.request.policy) << "; zone " << zone_text(sim)
        << (sim.request.keep_within != 0
                ? "; keep within " + format_exact_duration(sim.request.keep_within)
                : "")
        << '\n'
        << "at the end: " << sim.kept.size() << " kept, " << made - sim.kept.size()
        << " pruned (at most " << sim.most_kept << " kept at once"
        << (sim.retention_off ? "; policy type 0: retention is off" : "") << ")\n";
    const auto rules = rule_summaries(sim);
    if (!rules.empty()) out << "rule          kept  oldest\n";
    for (const auto &r : rules) {
        char head[64];
        // Pads the name to 12 and the count to 5 places to line up with the heading; snprintf cuts
        // off what would not fit in head.
        std::snprintf(head, sizeof head, "%-12s %5zu  ", r.name, r.kept);
        out << head;
        if (r.kept == 0)
            out << "-\n";
        else
            out << format_duration(sim.end - r.oldest) << " ago, " << format_local(r.oldest)
                << '\n';
    }
    out << "largest gap between kept snapshots, by age:\n";
    for (const auto &band : sim.gaps) {
        char head[64];
        std::snprintf(head, sizeof head, "%-12s  ", band.name);
        // A largest gap of 0 means that no pair of kept snapshots covered an age in this band,
        // hence a dash and not "0s".
        out << head << (band.largest_gap == 0 ? "-" : format_duration(band.largest_gap)) << '\n';
    }
}

namespace {

// The JSON members of the schedule and of the rules, in the zone of the simulation.
json_object *schedule_json(const Simulation &sim) {
    // The caller owns the returned object until it adds it to a parent, which then takes it over.
    // The zone switch must already be in effect.
    json_object *schedule = json_object_new_object();
    json_object_object_add(schedule, "start", json_object_new_uint64(sim.request.start));
    json_object_object_add(schedule, "start_local", json_text(format_local(sim.request.start)));
    json_object_object_add(schedule, "every", json_object_new_uint64(sim.request.every));
    json_object_object_add(schedule, "snapshots", json_object_new_uint64(sim.request.count));
    json_object_object_add(schedule, "end", json_object_new_uint64(sim.end));
    json_object_object_add(schedule, "end_local", json_text(format_local(sim.end)));
    return schedule;
}

json_object *rules_json(const Simulation &sim) {
    json_object *rules = json_object_new_array();
    for (const auto &s : rule_summaries(sim)) {
        json_object *item = json_object_new_object();
        json_object_object_add(item, "rule", json_text(s.name));
        json_object_object_add(item, "kept", json_object_new_uint64(s.kept));
        // A rule that keeps nothing has no oldest snapshot; a null pointer is written as JSON
        // null, so the member is present in every row.
        json_object_object_add(item, "oldest_age",
                               s.kept ? json_object_new_uint64(sim.end - s.oldest) : nullptr);
        json_object_object_add(item, "oldest_local",
                               s.kept ? json_text(format_local(s.oldest)) : nullptr);
        json_object_array_add(rules, item);
    }
    return rules;
}

json_object *gaps_json(const Simulation &sim) {
    json_object *gaps = json_object_new_array();
    for (const auto &band : sim.gaps) {
        json_object *item = json_object_new_object();
        json_object_object_add(item, "ages", json_text(band.name));
        json_object_object_add(item, "from", json_object_new_uint64(band.from));
        // The largest 64-bit value marks a band without an upper end and is written as null, as is
        // a largest gap of 0 below.
        json_object_object_add(item, "to",
                               band.to == UINT64_MAX ? nullptr : json_object_new_uint64(band.to));
        json_object_object_add(
            item, "largest_gap",
            band.largest_gap ? json_object_new_uint64(band.largest_gap) : nullptr);
        json_object_array_add(gaps, item);
    }
    return gaps;
}

}  // namespace

void write_simulation_json(std::ostream &out, const Simulation &sim) {
    drav::TzSwitch zone(sim.request.timezone);
    // root owns the whole tree and frees it on every way out, also when something throws; r is
    // only a borrowed pointer.
    JsonOwner root = new_output_document();
    json_object *r = root.get();
    json_object_object_add(r, "policy", policy_json(sim.request.policy));
    // "timezone" is the string of the request as given, possibly empty; "zone" is the text that
    // the report in words shows too.
    json_object_object_add(r, "timezone", json_text(sim.request.timezone));
    json_object_object_add(r, "zone", json_text(zone_text(sim)));
    json_object_object_add(r, "keep_within", json_object_new_uint64(sim.request.keep_within));
    json_object_object_add(r, "schedule", schedule_json(sim));
    json_object_object_add(r, "retention_off", json_object_new_boolean(sim.retention_off));
    json_object *summary = json_object_new_object();
    json_object_object_add(summary, "kept", json_object_new_uint64(sim.kept.size()));
    json_object_object_add(summary, "pruned",
                           json_object_new_uint64(sim.request.count - sim.kept.size()));
    json_object_object_add(summary, "most_kept", json_object_new_uint64(sim.most_kept));
    json_object_object_add(r, "summary", summary);
    json_object_object_add(r, "rules", rules_json(sim));
    json_object_object_add(r, "gaps", gaps_json(sim));
    // Added empty; the items come from the callback below, so that millions of kept snapshots need
    // not all be added to the tree here.
    json_object_object_add(r, "kept", json_object_new_array());
    // Called with an index into sim.kept and sim.reasons; it hands over a new item each time. It
    // captures by reference and formats local times, so it must run while zone is still alive.
    write_json_line(out, r, "kept", sim.kept.size(), [&](size_t i) {
        const uint64_t time = sim.kept[i];
        json_object *item = json_object_new_object();
        json_object_object_add(item, "id", json_text(simulated_id(time)));
        json_object_object_add(item, "time", json_object_new_uint64(time));
        json_object_object_add(item, "local_time", json_text(format_local(time)));
        // The newest snapshot was made at sim.end, so its age is 0 and no other age can wrap.
        json_object_object_add(item, "age", json_object_new_uint64(sim.end - time));
        json_object *reasons = json_object_new_array();
        for (const auto &w : reason_words(sim.reasons[i], sim.retention_off))
            json_object_array_add(reasons, json_text(w));
        json_object_object_add(item, "reasons", reasons);
        return item;
    });
}

}  // namespace dravtool
