// The simulation loop. After each new snapshot the kept set is decided as the library's public
// plan (the engine a retention run uses) would decide it over the kept set plus the new one;
// what it does not retain is gone for good. Deciding the whole set again at every step costs
// the kept set per snapshot, quadratic when a rule keeps many; instead only what a step can
// change is decided again:
//   - the newest hour (the newest snapshot and those less than an hour older) is never
//     counted by the period rules; a snapshot that leaves it joins its rules' counts;
//   - a period rule keeps the newest `retain` of the snapshots that start its period and are
//     out of the newest hour: one boundary per rule, the oldest it keeps, which moves one start
//     newer for each start that joins;
//   - the recent rule keeps the newest `recently`: one boundary, one step newer each snapshot;
//   - the within rule keeps what is younger than its duration: one boundary, which moves newer
//     past each snapshot that grows as old as the duration.
// A snapshot can only be given up when it leaves the newest hour or falls behind a boundary.
// Whether a snapshot starts a period depends on the one before it; that is asked of the library
// (the plan of the pair alone), once for each new snapshot and once for each that loses its
// predecessor. Where local time goes back across a period's edge, losing a predecessor can
// change it: the rule's counts then change in the middle, and the snapshot is decided again at
// the next step, as the plan over the survivors would.
#include "simulate/simulate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "civil_time.h"
#include "policy_fields.h"
#include "support/duration.h"
#include "support/progress.h"
#include "support/tool_support.h"
#include "tz_switch.h"

namespace dravtool {

namespace {

using drav::kDay;
using drav::kHour;
using drav::kNewestHourSpan;
using drav::kWeek;
constexpr uint32_t kNone = UINT32_MAX;
// A target this much after a snapshot puts the snapshot out of the newest hour.
constexpr uint64_t kPastNewestHour = kNewestHourSpan + 1;

// The rules come from the count table: its rows with a period are the period rules, and the
// one without keeps the newest targets (the recent rule).
constexpr bool one_count_without_period() {
    size_t rows = 0;
    for (const drav::CountField &f : drav::kCountFields) rows += f.period == 0;
    return rows == 1;
}
static_assert(one_count_without_period(), "one rule keeps the newest targets");

std::vector<AgeBand> age_bands() {
    return {{0, kHour, "under 1h"},
            {kHour, kDay, "1h to 1d"},
            {kDay, kWeek, "1d to 1w"},
            {kWeek, 30 * kDay, "1w to 30d"},
            {30 * kDay, kYearSpan, "30d to 1y"},
            {kYearSpan, UINT64_MAX, "over 1y"}};
}

// Two snapshots u < v that stood side by side in the kept sets of the runs at first..last cover
// the ages from first - v to last - u.
void note_gap(std::vector<AgeBand> &bands, uint64_t u, uint64_t v, uint64_t first, uint64_t last) {
    const uint64_t length = v - u;
    const uint64_t youngest = first - v;
    const uint64_t oldest = last - u;
    for (AgeBand &band : bands)
        if (youngest < band.to && oldest > band.from)
            band.largest_gap = std::max(band.largest_gap, length);
}

// A kept snapshot: 32 bytes, in a list linked by index, oldest first.
struct Kept {
    uint64_t time;
    uint64_t since;  // the first run after which it stood next to its predecessor
    uint32_t prev, next;
    uint8_t starts;  // the periods it starts after its predecessor (drav::kPeriod* bits)
    bool queued;     // in the list of snapshots to decide again
};

// A period rule that keeps something: the oldest start it keeps and how many it keeps.
struct PeriodRule {
    uint8_t period;
    uint32_t retain;  // at least 1
    uint32_t reason;
    uint32_t oldest = kNone;
    uint32_t marked = 0;
};

// The rule that keeps the newest `retain`: the oldest it keeps and how many.
struct RecentRule {
    uint32_t retain = 0;  // 0: off
    uint32_t reason = 0;
    uint32_t oldest = kNone;
    uint32_t marked = 0;
};

class KeptSet {
public:
    // zone: the plan's zone, empty for the process's own.
    KeptSet(const RETENTION_POLICY &policy, uint64_t count, std::string zone, uint64_t keep_within)
        : zone_(std::move(zone)), within_(keep_within) {
        // A rule is on with its bit; the period rules' bit also turns on the newest hour.
        periodic_ = drav::period_rules_on(policy);
        for (const drav::CountField &f : drav::kCountFields) {
            if (!drav::rule_on(policy, f)) continue;
            const uint32_t retain = policy.*f.member;
            if (f.period == 0) {
                recent_ = {retain, f.reason};
                continue;
            }
            if (retain == 0) continue;
            rules_.push_back({f.period, retain, f.reason});
            periods_ |= f.period;
        }
        // Untouched capacity costs no memory; it saves the copies of growing.
        nodes_.reserve(static_cast<size_t>(count));
    }

    size_t size() const { return size_; }
    uint32_t head() const { return head_; }
    const Kept &at(uint32_t i) const { return nodes_[i]; }

    // One step: the snapshot made at now joins, and what the plan would no longer retain goes.
    // Pairs of neighbours that end are passed to gap(u, v, since).
    template <typename Gap>
    void step(uint64_t now, Gap gap) {
        now_ = now;
        const uint32_t made = append(now);
        if (periodic_) {
            if (newest_hour_ == kNone) newest_hour_ = made;
            while (now - nodes_[newest_hour_].time > kNewestHourSpan) {
                const uint32_t leaving = newest_hour_;
                newest_hour_ = nodes_[leaving].next;
                queue(leaving);
                for (PeriodRule &rule : rules_)
                    if (nodes_[leaving].starts & rule.period) join(rule, leaving);
            }
        }
        if (recent_.retain != 0) {
            if (recent_.oldest == kNone) {
                recent_.oldest = made;
                recent_.marked = 1;
            } else if (recent_.marked < recent_.retain) {
                ++recent_.marked;
            } else {
                queue(recent_.oldest);
                recent_.oldest = nodes_[recent_.oldest].next;
            }
        }
        if (within_ != 0) {
            if (within_oldest_ == kNone) within_oldest_ = made;
            // The new snapshot is within, so the walk ends there at the latest; every snapshot
            // from the boundary on is kept, so none of them is unlinked under it.
            while (now - nodes_[within_oldest_].time >= within_) {
                queue(within_oldest_);
                within_oldest_ = nodes_[within_oldest_].next;
            }
        }
        if (!periodic_ && recent_.retain == 0)
            queue(made);  // rule bits but nothing on: nothing is kept

        pruned_.clear();
        for (uint32_t i : queue_) {
            nodes_[i].queued = false;
            if (reasons(i) == 0) pruned_.push_back(i);
        }
        queue_.clear();
        for (uint32_t i : pruned_) nodes_[i].queued = true;  // marks the pruned ones
        renewed_.clear();
        for (uint32_t i : pruned_) {
            const Kept &k = nodes_[i];
            if (k.prev != kNone && k.since < now) gap(nodes_[k.prev].time, k.time, k.since);
            if (k.next != kNone && !nodes_[k.next].queued) {
                Kept &after = nodes_[k.next];
                if (after.since < now) gap(k.time, after.time, after.since);
                after.since = now;
                renewed_.push_back(k.next);
            }
        }
        for (uint32_t i : pruned_) unlink(i);
    }

    // A step of a policy that keeps everything.
    void step_keeping_all(uint64_t now) {
        now_ = now;
        append(now);
    }

    // After a step has been read: the snapshots that lost their predecessor start their
    // periods after the new one, which counts at the next step.
    void settle() {
        if (rules_.empty()) return;
        for (uint32_t j : renewed_) {
            const uint8_t before = nodes_[j].starts;
            const uint8_t after = starts_after(nodes_[j].prev, j);
            if (after == before) continue;
            nodes_[j].starts = after;
            queue(j);
            if (in_newest_hour(j)) continue;
            for (PeriodRule &rule : rules_) {
                const bool was = before & rule.period;
                const bool is = after & rule.period;
                if (was && !is) leave(rule, j);
                if (is && !was) join(rule, j);
            }
        }
    }

    // Whether snapshot i is younger than the within rule's duration at the current step.
    bool within(uint32_t i) const { return within_ != 0 && now_ - nodes_[i].time < within_; }

    // The RETENTION_REASON_* bits the plan of the current step gives snapshot i.
    uint32_t reasons(uint32_t i) const {
        const Kept &k = nodes_[i];
        uint32_t r = within(i) ? RETENTION_REASON_WITHIN : 0;
        const bool newest_hour = in_newest_hour(i);
        if (newest_hour) r |= RETENTION_REASON_NEWEST_HOUR;
        if (recent_.retain != 0 && k.time >= nodes_[recent_.oldest].time) r |= recent_.reason;
        if (!newest_hour)
            for (const PeriodRule &rule : rules_)
                if ((k.starts & rule.period) && rule.oldest != kNone &&
                    k.time >= nodes_[rule.oldest].time)
                    r |= rule.reason;
        return r;
    }

private:
    bool in_newest_hour(uint32_t i) const {
        return periodic_ && now_ - nodes_[i].time <= kNewestHourSpan;
    }
    bool countable(const PeriodRule &rule, uint32_t i) const {
        return (nodes_[i].starts & rule.period) && !in_newest_hour(i);
    }

    uint32_t append(uint64_t now) {
        Kept k{now, now, tail_, kNone, 0, false};
        uint32_t i;
        if (!free_.empty()) {
            i = free_.back();
            free_.pop_back();
            nodes_[i] = k;
        } else {
            if (nodes_.size() >= kNone) throw ToolError(kExitFailure, "too many snapshots kept");
            i = static_cast<uint32_t>(nodes_.size());
            nodes_.push_back(k);
        }
        if (tail_ != kNone)
            nodes_[tail_].next = i;
        else
            head_ = i;
        tail_ = i;
        ++size_;
        if (!rules_.empty()) nodes_[i].starts = starts_after(nodes_[i].prev, i);
        return i;
    }

    void unlink(uint32_t i) {
        Kept &k = nodes_[i];
        (k.prev != kNone ? nodes_[k.prev].next : head_) = k.next;
        (k.next != kNone ? nodes_[k.next].prev : tail_) = k.prev;
        --size_;
        free_.push_back(i);
    }

    void queue(uint32_t i) {
        if (nodes_[i].queued) return;
        nodes_[i].queued = true;
        queue_.push_back(i);
    }

    // Starts i a new countable period start: the rule keeps the newest `retain` of them.
    void join(PeriodRule &rule, uint32_t i) {
        if (rule.oldest == kNone) {
            rule.oldest = i;
            rule.marked = 1;
        } else if (nodes_[i].time > nodes_[rule.oldest].time) {
            if (rule.marked < rule.retain) {
                ++rule.marked;
            } else {
                queue(rule.oldest);
                rule.oldest = next_countable(rule, rule.oldest);
            }
        } else if (rule.marked < rule.retain) {
            rule.oldest = i;  // every start is kept, so i is the oldest
            ++rule.marked;
        }
    }

    // i no longer starts the rule's period; the rule reaches one start further back instead.
    void leave(PeriodRule &rule, uint32_t i) {
        if (rule.oldest == kNone || nodes_[i].time < nodes_[rule.oldest].time) return;
        --rule.marked;
        if (rule.oldest == i) rule.oldest = next_countable(rule, i);
        uint32_t older = rule.oldest != kNone ? nodes_[rule.oldest].prev : tail_;
        while (older != kNone && !countable(rule, older)) older = nodes_[older].prev;
        if (older != kNone) {
            rule.oldest = older;
            ++rule.marked;
        }
        if (rule.marked == 0) rule.oldest = kNone;
    }

    uint32_t next_countable(const PeriodRule &rule, uint32_t i) const {
        for (i = nodes_[i].next; i != kNone; i = nodes_[i].next)
            if (countable(rule, i)) return i;
        return kNone;
    }

    // The periods that i starts after its predecessor, as the library's plan sees them: in the
    // plan of the predecessor, i and a target that puts i out of the newest hour, with each
    // period rule keeping two, i is kept by the rules whose period it starts.
    uint8_t starts_after(uint32_t before, uint32_t i) const {
        if (before == kNone) return periods_;  // the oldest starts every period
        RETENTION_TARGET targets[3]{};
        targets[0].time = nodes_[before].time;
        targets[1].time = nodes_[i].time;
        targets[2].time = nodes_[i].time + kPastNewestHour;
        RETENTION_POLICY pair{};
        for (const drav::CountField &f : drav::kCountFields)
            if (f.period != 0) {
                pair.policyType |= f.rule_bit;
                pair.*f.member = 2;
            }
        uint32_t words[3];
        clear_failure();
        if (DRAVRETENTIONPlanTargets(&pair, zone_.c_str(), 0, targets, 3, words) != 0)
            throw ToolError(kExitFailure, "the rules could not be applied to the snapshot of " +
                                              format_local(nodes_[i].time) + ": " +
                                              failure_reason());
        uint8_t starts = 0;
        for (const PeriodRule &rule : rules_)
            if (words[1] & rule.reason) starts |= rule.period;
        return starts;
    }

    const std::string zone_;
    const uint64_t within_;
    bool periodic_ = false;
    RecentRule recent_;
    uint8_t periods_ = 0;
    std::vector<PeriodRule> rules_;
    std::vector<Kept> nodes_;
    std::vector<uint32_t> free_, queue_, pruned_, renewed_;
    uint32_t head_ = kNone, tail_ = kNone;
    size_t size_ = 0;
    uint64_t now_ = 0;
    uint32_t newest_hour_ = kNone;    // the oldest snapshot in the newest hour
    uint32_t within_oldest_ = kNone;  // the oldest snapshot younger than within_
};

// Whether a snapshot starts a period is asked with a target an hour after it: the schedule
// must end an hour before the latest time that the period rules place.
void check_schedule_end(const SimulationRequest &request) {
    const uint64_t last = request.start + (request.count - 1) * request.every;
    if (drav::period_rules_count(request.policy) &&
        last > RETENTION_PERIODIC_TIME_MAX - kPastNewestHour)
        throw ToolError(kExitUsage,
                        "simulate: the schedule runs into the last hour before "
                        "2038-01-19T03:14:07Z, the latest time that the period rules place; "
                        "start earlier or run shorter");
}

// The reasons of kept snapshot i; all_reason for each when the policy keeps everything.
struct KeptReasons {
    const KeptSet &kept;
    bool keeps_all;
    uint32_t all_reason;
    uint32_t operator()(uint32_t i) const {
        if (!keeps_all) return kept.reasons(i);
        return all_reason != 0 && kept.within(i) ? all_reason | RETENTION_REASON_WITHIN
                                                 : all_reason;
    }
};

// The kept set after the run at now, as runs of snapshots by age bin (every: the spacing).
SimulatedState sampled_state(const KeptSet &kept, const KeptReasons &reasons_of, uint64_t now,
                             uint64_t every) {
    SimulatedState state{now, {}, 0};
    if (kept.head() != kNone) state.oldest_age = now - kept.at(kept.head()).time;
    for (uint32_t i = kept.head(); i != kNone; i = kept.at(i).next) {
        const uint64_t time = kept.at(i).time;
        const uint32_t reasons = reasons_of(i);
        const uint32_t rule = reach_of(reasons);
        const uint32_t bin = age_bin(now - time, every);
        KeptRun *last = state.runs.empty() ? nullptr : &state.runs.back();
        // One bin holds one run, of the rule that reaches furthest among its snapshots; a run
        // of one rule goes on into the next bin.
        if (last && (last->bin == bin || (last->rule == rule && last->bin - bin <= 1)) &&
            last->count < UINT32_MAX) {
            last->newest = time;
            last->bin = bin;
            last->reasons |= reasons;
            last->rule = reach_of(last->reasons);
            ++last->count;
        } else {
            state.runs.push_back({time, time, 1, reasons, rule, bin});
        }
    }
    state.runs.shrink_to_fit();
    return state;
}

}  // namespace

uint32_t reach_of(uint32_t reasons) {
    for (uint32_t bit : kReachOrder)
        if (reasons & bit) return bit;
    return RETENTION_REASON_ALL;
}

uint32_t age_bin(uint64_t age, uint64_t spacing) {
    if (spacing == 0 || age < spacing) return 0;
    return 1 + static_cast<uint32_t>(
                   1024 * std::log(static_cast<double>(age) / static_cast<double>(spacing)));
}

std::string simulated_id(uint64_t time) {
    std::tm tm{};
    auto t = static_cast<time_t>(time);
    char buf[64];
    if (time <= static_cast<uint64_t>(INT64_MAX) && gmtime_r(&t, &tm) && tm.tm_year <= 9999 - 1900)
        std::strftime(buf, sizeof buf, "snap-%Y%m%dT%H%M%SZ", &tm);
    else
        std::snprintf(buf, sizeof buf, "snap-%llu", static_cast<unsigned long long>(time));
    return buf;
}

Simulation simulate(const SimulationRequest &request) {
    Simulation sim;
    sim.request = request;
    sim.gaps = age_bands();
    sim.retention_off = request.policy.policyType == 0;
    // Without rule bits the policy keeps everything: no run needs the engine.
    const bool keeps_all =
        sim.retention_off || (request.policy.policyType & RETENTION_TYPE_RULE_BITS) == 0;
    const uint32_t all_reason = sim.retention_off ? 0 : RETENTION_REASON_ALL;
    check_schedule_end(request);

    // The zone is set once for the whole loop, for the local times shown (the plans are given
    // the zone, or take the process's own). With no zone and TZ unset, glibc would stat
    // /etc/localtime at every tzset and mktime (a dozen times a step); naming that file in TZ
    // reads the same zone once.
    const bool process_zone = request.timezone.empty() && std::getenv("TZ") == nullptr;
    drav::TzSwitch zone(process_zone ? std::string(":/etc/localtime") : request.timezone);
    KeptSet kept(request.policy, request.count, request.timezone, request.keep_within);
    const KeptReasons reasons_of{kept, keeps_all, all_reason};

    const auto samples = static_cast<size_t>(std::min<uint64_t>(request.samples, request.count));
    size_t next_sample = 0;
    auto sample_step = [&](size_t s) {
        return samples <= 1 ? request.count - 1 : s * (request.count - 1) / (samples - 1);
    };

    Progress progress("simulating", request.count, "snapshots");
    uint64_t previous = 0;  // time of the run before this one
    for (uint64_t step = 0; step < request.count; ++step) {
        progress.update(step);
        const uint64_t now = request.start + step * request.every;
        if (keeps_all)
            kept.step_keeping_all(now);
        else
            kept.step(now, [&](uint64_t u, uint64_t v, uint64_t since) {
                note_gap(sim.gaps, u, v, since, previous);
            });
        sim.most_kept = std::max(sim.most_kept, kept.size());
        const bool final = step + 1 == request.count;
        if (next_sample < samples && step == sample_step(next_sample)) {
            sim.samples.push_back(sampled_state(kept, reasons_of, now, request.every));
            ++next_sample;
        }
        if (final) {
            sim.kept.reserve(kept.size());
            sim.reasons.reserve(kept.size());
            for (uint32_t i = kept.head(); i != kNone; i = kept.at(i).next) {
                sim.kept.push_back(kept.at(i).time);
                sim.reasons.push_back(reasons_of(i));
            }
        }
        if (!keeps_all) kept.settle();
        previous = now;
    }
    sim.end = previous;
    uint32_t before = kNone;
    for (uint32_t i = kept.head(); i != kNone; before = i, i = kept.at(i).next)
        if (before != kNone)
            note_gap(sim.gaps, kept.at(before).time, kept.at(i).time, kept.at(i).since, sim.end);
    return sim;
}

}  // namespace dravtool
