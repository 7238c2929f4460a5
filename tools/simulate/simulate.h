// The simulation: snapshots made on a schedule, the policy applied after each new one as a
// scheduler would, and what that leaves behind: the kept set at the end, the most kept at once,
// the largest gap between kept snapshots at each age, and states sampled for a picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dravretention.h"
#include "support/count_words.h"

namespace dravtool {

struct SimulationRequest {
    RETENTION_POLICY policy{};
    std::string timezone;      // POSIX TZ; empty: the process's own local time
    uint64_t start = 0;        // time of the first snapshot
    uint64_t every = 0;        // seconds between snapshots, at least 1
    uint64_t count = 0;        // snapshots made, at least 1
    uint64_t keep_within = 0;  // the within rule's seconds; 0: none
    size_t samples = 60;       // states recorded for the picture, evenly spread, the last included
                               // (0: none)
};

// Ages from `from` up to (not including) `to`, and the longest stretch between two kept
// snapshots that covered any age in it at any point of the simulation (0: none did).
struct AgeBand {
    uint64_t from, to;
    const char *name;
    uint64_t largest_gap = 0;
};

// Kept snapshots of one sampled state that lie side by side on the age axis of a picture and
// are kept by the same furthest-reaching rule: a run stands for them all, so that a state of
// millions of snapshots is held, and drawn, as a few runs.
struct KeptRun {
    uint64_t oldest, newest;  // times of its first and last snapshot
    uint32_t count;
    uint32_t reasons;  // RETENTION_REASON_* bits of any of them
    uint32_t rule;     // the furthest-reaching reason bit among them (reach_of)
    uint32_t bin;      // where the newest lies on the fine scale of ages (age_bin)
};

struct SimulatedState {
    uint64_t time;              // of the newest snapshot, just made
    std::vector<KeptRun> runs;  // oldest first
    uint64_t oldest_age = 0;    // of its oldest kept snapshot
};

// Every reason, the rule that reaches furthest back first: a snapshot kept for several reasons
// is drawn as the first of them.
inline constexpr uint32_t kReachOrder[] = {
    RETENTION_REASON_YEARLY, RETENTION_REASON_MONTHLY, RETENTION_REASON_WEEKLY,
    RETENTION_REASON_DAILY,  RETENTION_REASON_HOURLY,  RETENTION_REASON_WITHIN,
    RETENTION_REASON_RECENT, RETENTION_REASON_LOCKED,  RETENTION_REASON_NEWEST_HOUR,
    RETENTION_REASON_ALL,
};
static_assert(one_row_per_reason(kReachOrder, [](uint32_t reason) { return reason; }),
              "every reason has its place in the order of reach");

// The reason bit that colours a snapshot kept for reasons: the first of them in the order of
// reach; RETENTION_REASON_ALL for none.
uint32_t reach_of(uint32_t reasons);

// The place of an age on a scale much finer than a picture's pixels: 0 below the spacing, then
// 1024 steps for each factor of e.
uint32_t age_bin(uint64_t age, uint64_t spacing);

struct Simulation {
    SimulationRequest request;
    bool retention_off = false;     // policyType 0: no run prunes anything
    uint64_t end = 0;               // time of the last snapshot
    std::vector<uint64_t> kept;     // times of the snapshots kept at the end, oldest first
    std::vector<uint32_t> reasons;  // of each kept snapshot at the end
    size_t most_kept = 0;           // the largest kept set after any run
    std::vector<AgeBand> gaps;      // minutes, hours, days, weeks, months, years
    std::vector<SimulatedState> samples;
};

// The id of the snapshot made at time: "snap-20240101T000000Z" (UTC).
std::string simulated_id(uint64_t time);

// Runs the schedule. The request must be valid (every, count at least 1, the last time within
// 64 bits); throws ToolError when the rules cannot be applied (a time the period rules cannot
// place). Each run sees only the snapshots kept so far, and only what a new snapshot changes
// is decided again, so the work grows with the snapshots made and what the rules give up.
Simulation simulate(const SimulationRequest &request);

}  // namespace dravtool
