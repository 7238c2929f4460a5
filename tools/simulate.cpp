// The simulation loop. The policy is applied by the library's public plan, the engine a
// retention run uses, to the kept set plus the new snapshot; what it does not retain is gone
// for good.
#include "simulate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tool_support.h"

namespace dravtool {

namespace {

constexpr uint64_t kHour = 3600, kDay = 86400;

std::vector<AgeBand> age_bands() {
    return {{0, kHour, "under 1h"},
            {kHour, kDay, "1h to 1d"},
            {kDay, 7 * kDay, "1d to 1w"},
            {7 * kDay, 30 * kDay, "1w to 30d"},
            {30 * kDay, 365 * kDay, "30d to 1y"},
            {365 * kDay, UINT64_MAX, "over 1y"}};
}

// Two snapshots u < v that stood side by side in the kept sets of the runs at first..last cover
// the ages from first - v to last - u.
void note_gap(std::vector<AgeBand> &bands, uint64_t u, uint64_t v, uint64_t first, uint64_t last) {
    const uint64_t length = v - u, youngest = first - v, oldest = last - u;
    for (AgeBand &band : bands)
        if (youngest < band.to && oldest > band.from)
            band.largest_gap = std::max(band.largest_gap, length);
}

}  // namespace

std::string simulated_id(uint64_t time) {
    std::tm tm{};
    time_t t = static_cast<time_t>(time);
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
    const bool keeps_all = sim.retention_off || (request.policy.policyType & 0xf) == 0;
    const uint32_t all_reason = sim.retention_off ? 0 : RETENTION_REASON_ALL;

    // The zone is set once for the whole loop; the engine then leaves TZ alone. With no zone
    // and TZ unset, glibc would stat /etc/localtime at every tzset and mktime (a dozen times a
    // step); naming that file in TZ reads the same zone once.
    const bool process_zone = request.timezone.empty() && std::getenv("TZ") == nullptr;
    ZoneSwitch zone(process_zone ? std::string(":/etc/localtime") : request.timezone);
    std::vector<RETENTION_TARGET> kept;
    std::vector<uint32_t> reasons;
    // since[i]: the first run after which kept[i] stood next to kept[i - 1].
    std::vector<uint64_t> since;
    std::vector<RETENTION_TARGET> next;
    std::vector<uint32_t> next_reasons;
    std::vector<uint64_t> next_since;

    const size_t samples = static_cast<size_t>(std::min<uint64_t>(request.samples, request.count));
    size_t next_sample = 0;
    auto sample_step = [&](size_t s) {
        return samples <= 1 ? request.count - 1 : s * (request.count - 1) / (samples - 1);
    };

    uint64_t previous = 0;  // time of the run before this one
    for (uint64_t step = 0; step < request.count; ++step) {
        const uint64_t now = request.start + step * request.every;
        RETENTION_TARGET made{};
        std::snprintf(made.id, sizeof made.id, "%s", simulated_id(now).c_str());
        made.time = now;
        kept.push_back(made);
        reasons.push_back(all_reason);
        since.push_back(now);
        if (kept.size() > UINT32_MAX)
            throw ToolError(kExitFailure, "more snapshots kept than a retention run takes");
        const auto count = static_cast<uint32_t>(kept.size());

        if (!keeps_all) {
            reasons.resize(count);
            clear_failure();
            if (DRAVRETENTIONPlanTargets(&request.policy, "", 0, kept.data(), count,
                                         reasons.data()) != 0)
                throw ToolError(kExitFailure,
                                "the rules could not be applied to the snapshot "
                                "of " +
                                    format_local(now) + ": " + failure_reason());
            next.clear();
            next_reasons.clear();
            next_since.clear();
            bool broken = false;  // a target before this one and after the last kept is gone
            for (uint32_t i = 0; i < count; ++i) {
                const bool keep = reasons[i] != 0;
                // The pair (i - 1, i) ends when either goes; it stood in the runs since[i] to
                // the previous one, unless it was only just formed by this snapshot.
                if (i > 0 && (!keep || reasons[i - 1] == 0) && since[i] < now)
                    note_gap(sim.gaps, kept[i - 1].time, kept[i].time, since[i], previous);
                if (!keep) {
                    broken = true;
                    continue;
                }
                next.push_back(kept[i]);
                next_reasons.push_back(reasons[i]);
                next_since.push_back(broken ? now : since[i]);
                broken = false;
            }
            kept.swap(next);
            reasons.swap(next_reasons);
            since.swap(next_since);
        }
        sim.most_kept = std::max(sim.most_kept, kept.size());
        if (next_sample < samples && step == sample_step(next_sample)) {
            SimulatedState state{now, {}, reasons};
            state.times.reserve(kept.size());
            for (const auto &t : kept) state.times.push_back(t.time);
            sim.samples.push_back(std::move(state));
            ++next_sample;
        }
        previous = now;
    }
    sim.end = previous;
    for (size_t i = 1; i < kept.size(); ++i)
        note_gap(sim.gaps, kept[i - 1].time, kept[i].time, since[i], sim.end);
    sim.kept = std::move(kept);
    sim.reasons = std::move(reasons);
    return sim;
}

}  // namespace dravtool
