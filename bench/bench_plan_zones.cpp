// The plan in a daylight-saving zone, given as a rule string and as a zone file: a million
// targets on one thread, and a thousand targets planned by 1 to 8 threads at once, each in a
// zone of its own (the figure per thread should stay flat as threads are added).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "dravretention.h"

namespace {

const char *const kZones[] = {"EST5EDT,M3.2.0,M11.1.0", "America/New_York"};
const char *const kThreadZones[] = {
    "America/New_York", "Europe/Paris",      "Australia/Sydney", "Asia/Tokyo",
    "Europe/London",    "America/Sao_Paulo", "Pacific/Auckland", "CET-1CEST,M3.5.0,M10.5.0/3"};

const RETENTION_POLICY kPolicy = {.policyType = 5,
                                  .hourlyRetainNum = 24,
                                  .dailyRetainNum = 7,
                                  .weeklyRetainNum = 4,
                                  .monthlyRetainNum = 12,
                                  .yearlyRetainNum = 2,
                                  .recentlyRetainNum = 10};

// One target every 4 to 10 minutes from 2009 on, every 97th locked, in a shuffled order.
std::vector<RETENTION_TARGET> listing_of(uint32_t count) {
    std::vector<RETENTION_TARGET> targets(count);
    std::mt19937_64 random(count);
    uint64_t time = 1230768000;  // 2009-01-01 00:00:00 UTC
    for (uint32_t i = 0; i < count; ++i) {
        time += 240 + random() % 361;
        RETENTION_TARGET &t = targets[i];
        std::snprintf(t.id, sizeof t.id, "pool/fs@auto-%u", i);
        t.time = time;
        t.user_lock = i % 97 == 0 ? 1 : 0;
    }
    std::shuffle(targets.begin(), targets.end(), random);
    return targets;
}

void BM_PlanMillion(benchmark::State &state) {
    static const std::vector<RETENTION_TARGET> listing = listing_of(1000000);
    const char *zone = kZones[state.range(0)];
    std::vector<uint32_t> reasons(listing.size());
    for (auto _ : state) {
        if (DRAVRETENTIONPlanTargets(&kPolicy, zone, 0, listing.data(),
                                     static_cast<uint32_t>(listing.size()), reasons.data()) != 0) {
            state.SkipWithError("plan failed");
            break;
        }
        benchmark::DoNotOptimize(reasons.data());
    }
    state.SetLabel(zone);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(listing.size()));
}

void BM_PlanThousandPerThread(benchmark::State &state) {
    static const std::vector<RETENTION_TARGET> listing = listing_of(1000);
    const char *zone = kThreadZones[state.thread_index() % 8];
    std::vector<uint32_t> reasons(listing.size());
    for (auto _ : state) {
        if (DRAVRETENTIONPlanTargets(&kPolicy, zone, 0, listing.data(),
                                     static_cast<uint32_t>(listing.size()), reasons.data()) != 0) {
            state.SkipWithError("plan failed");
            break;
        }
        benchmark::DoNotOptimize(reasons.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(listing.size()));
}

}  // namespace

BENCHMARK(BM_PlanMillion)
    ->ArgName("zone")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_PlanThousandPerThread)
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
