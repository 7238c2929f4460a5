// Cost of a retention run (DRAVRETENTIONRunPolicy) against a floor: sorting the same targets
// with qsort and converting each to local time once. Both copy the listing into a fresh block
// per iteration, as a listing function must. Beside them: the straightforward rules of the
// tests' reference (the engine's earlier form: a stable sort of the records, local time per rule
// and mktime per weekly comparison), the public plan of the same listing (no store, no copy),
// and a batch run of many names. Ends with the ratios of the run and the plan to the floor, from
// the medians of the repetitions (--benchmark_repetitions=5). Runs inside the sandbox: it
// stores its policies there.
#include <benchmark/benchmark.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratios.h"
#include "dravretention.h"
#include "reference_retention.h"
#include "sandbox.h"

namespace {

constexpr const char *kPrefix = "bench";
constexpr const char *kZone = "EST5EDT,M3.2.0,M11.1.0";

// One target every 4 to 10 minutes from 2009 on (a million reach 2022, below 2^31), every 97th
// locked, delivered in a shuffled order.
const std::vector<RETENTION_TARGET> &listing_of(uint32_t count) {
    static std::map<uint32_t, std::vector<RETENTION_TARGET>> listings;
    auto found = listings.find(count);
    if (found != listings.end()) return found->second;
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
    return listings.emplace(count, std::move(targets)).first->second;
}

const std::vector<RETENTION_TARGET> *current = nullptr;

RETENTION_TARGET *copy_of(const std::vector<RETENTION_TARGET> &targets) {
    size_t bytes = sizeof(RETENTION_TARGET) * targets.size();
    auto *block = static_cast<RETENTION_TARGET *>(std::malloc(bytes));
    if (block != nullptr) std::memcpy(block, targets.data(), bytes);
    return block;
}

int list_targets(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *) {
    *targets = copy_of(*current);
    *count = static_cast<uint32_t>(current->size());
    return *targets != nullptr ? 0 : -1;
}

// The pair with a zone runs in the zone; for the pair without one TZ is unset in the process.
void zone_for(bool dst) {
    if (dst)
        setenv("TZ", kZone, 1);
    else
        unsetenv("TZ");
    tzset();
}

const RETENTION_POLICY kPolicy = {.policyType = 5,
                                  .hourlyRetainNum = 24,
                                  .dailyRetainNum = 7,
                                  .weeklyRetainNum = 4,
                                  .monthlyRetainNum = 12,
                                  .yearlyRetainNum = 2,
                                  .recentlyRetainNum = 10};

void BM_RunPolicy(benchmark::State &state) {
    bool dst = state.range(0) != 0;
    auto count = static_cast<uint32_t>(state.range(1));
    current = &listing_of(count);
    zone_for(false);
    for (auto _ : state) {
        if (DRAVRETENTIONRunPolicy(kPrefix, dst ? "dst" : "nozone", list_targets, nullptr,
                                   nullptr) != 0) {
            state.SkipWithError("retention run failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The public plan of the same listing and policy: no store, no copy of the listing (the plan
// leaves it where it is), the zone given as the pair's would be.
void BM_PlanTargets(benchmark::State &state) {
    bool dst = state.range(0) != 0;
    auto count = static_cast<uint32_t>(state.range(1));
    const std::vector<RETENTION_TARGET> &listing = listing_of(count);
    std::vector<uint32_t> reasons(count);
    zone_for(false);
    for (auto _ : state) {
        if (DRAVRETENTIONPlanTargets(&kPolicy, dst ? kZone : "", 0, listing.data(), count,
                                     reasons.data()) != 0) {
            state.SkipWithError("plan failed");
            break;
        }
        benchmark::DoNotOptimize(reasons.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

int by_time(const void *a, const void *b) {
    uint64_t ta = static_cast<const RETENTION_TARGET *>(a)->time;
    uint64_t tb = static_cast<const RETENTION_TARGET *>(b)->time;
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

void BM_QsortAndLocaltime(benchmark::State &state) {
    bool dst = state.range(0) != 0;
    auto count = static_cast<uint32_t>(state.range(1));
    const std::vector<RETENTION_TARGET> &listing = listing_of(count);
    zone_for(dst);
    for (auto _ : state) {
        RETENTION_TARGET *targets = copy_of(listing);
        std::qsort(targets, count, sizeof(RETENTION_TARGET), by_time);
        int hours = 0;
        for (uint32_t i = 0; i < count; ++i) {
            time_t t = static_cast<time_t>(targets[i].time);
            struct tm tm;
            localtime_r(&t, &tm);
            hours += tm.tm_hour;
        }
        benchmark::DoNotOptimize(hours);
        std::free(targets);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The rules as the tests' reference makes them, on the same copied listing, without the store.
void BM_Straightforward(benchmark::State &state) {
    bool dst = state.range(0) != 0;
    auto count = static_cast<uint32_t>(state.range(1));
    const std::vector<RETENTION_TARGET> &listing = listing_of(count);
    zone_for(false);
    std::vector<uint32_t> marks(count);
    for (auto _ : state) {
        RETENTION_TARGET *targets = copy_of(listing);
        drav::reference::sort_targets(targets, count);
        if (drav::reference::decide_retention(kPolicy, dst ? kZone : "", 0, targets, count,
                                              marks.data(), nullptr) != 0) {
            state.SkipWithError("straightforward rules failed");
            break;
        }
        std::free(targets);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

constexpr int kBatchNames = 1000;
constexpr uint32_t kBatchTargets = 1000;

// DRAVRETENTIONRunPoliciesByIds over kBatchNames stored names with kBatchTargets targets each;
// items are names.
void BM_BatchByIds(benchmark::State &state) {
    bool dst = state.range(0) != 0;
    current = &listing_of(kBatchTargets);
    zone_for(false);
    SZLIST *names = nullptr;
    for (int i = 0; i < kBatchNames; ++i) {
        std::string name = (dst ? "batch-dst-" : "batch-") + std::to_string(i);
        if (DLIBCSzListPush(&names, name.c_str()) != 0) {
            state.SkipWithError("no name list");
            return;
        }
    }
    for (auto _ : state) {
        if (DRAVRETENTIONRunPoliciesByIds(kPrefix, names, list_targets, nullptr, nullptr) != 0) {
            state.SkipWithError("batch run failed");
            break;
        }
    }
    DLIBCSzListFree(names);
    state.SetItemsProcessed(state.iterations() * kBatchNames);
}

// The ratio of each run to the floor with the same arguments, from the medians of their
// repetitions.
void print_ratios(const drav::bench::MedianReporter &r) {
    const std::string floor_prefix = "BM_QsortAndLocaltime/";
    for (const std::string &name : r.names()) {
        if (name.rfind(floor_prefix, 0) != 0) continue;
        const std::string args = name.substr(floor_prefix.size());
        const double floor = *r.seconds(name);
        for (const char *kind : {"BM_RunPolicy", "BM_PlanTargets", "BM_Straightforward"})
            if (const auto seconds = r.seconds(std::string(kind) + "/" + args))
                std::printf("ratio %s / floor, %s: %.2f (%.3g ms / %.3g ms)\n", kind, args.c_str(),
                            *seconds / floor, *seconds * 1e3, floor * 1e3);
    }
}

// Few iterations: a million-target run of the straightforward rules takes tens of seconds, and
// is left out unless DRAV_BENCH_STRAIGHTFORWARD_1M is set.
void register_all() {
    struct Size {
        int64_t targets;
        int64_t run_iterations;
        int64_t floor_iterations;
    };
    const Size sizes[] = {{1000, 50, 500}, {100000, 3, 20}, {1000000, 1, 5}};
    for (int64_t dst : {1, 0}) {
        for (const Size &size : sizes) {
            benchmark::RegisterBenchmark("BM_RunPolicy", BM_RunPolicy)
                ->ArgNames({"dst", "targets"})
                ->Args({dst, size.targets})
                ->Iterations(size.run_iterations)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_PlanTargets", BM_PlanTargets)
                ->ArgNames({"dst", "targets"})
                ->Args({dst, size.targets})
                ->Iterations(size.run_iterations)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_QsortAndLocaltime", BM_QsortAndLocaltime)
                ->ArgNames({"dst", "targets"})
                ->Args({dst, size.targets})
                ->Iterations(size.floor_iterations)
                ->Unit(benchmark::kMillisecond);
            if (size.targets < 1000000 || std::getenv("DRAV_BENCH_STRAIGHTFORWARD_1M") != nullptr)
                benchmark::RegisterBenchmark("BM_Straightforward", BM_Straightforward)
                    ->ArgNames({"dst", "targets"})
                    ->Args({dst, size.targets})
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("BM_BatchByIds", BM_BatchByIds)
            ->ArgNames({"dst"})
            ->Args({dst})
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char **argv) {
    drav::test::enter_sandbox();
    // The run logs every target at LOG_DEBUG; masking that priority keeps the system log out of
    // the figures (libc drops masked lines before formatting them). DRAV_BENCH_LOG_DEBUG=1 lets
    // them through, to measure what a process that does not mask them pays.
    const char *log_debug = std::getenv("DRAV_BENCH_LOG_DEBUG");
    if (!log_debug || std::strcmp(log_debug, "1") != 0) setlogmask(LOG_UPTO(LOG_INFO));
    bool stored = DRAVRETENTIONSetPolicyInfo(kPrefix, "dst", &kPolicy) == 0 &&
                  DRAVRETENTIONSetPolicyTimezone(kPrefix, "dst", kZone) == 0 &&
                  DRAVRETENTIONSetPolicyInfo(kPrefix, "nozone", &kPolicy) == 0;
    for (int i = 0; stored && i < kBatchNames; ++i) {
        std::string plain = "batch-" + std::to_string(i), dst = "batch-dst-" + std::to_string(i);
        stored = DRAVRETENTIONSetPolicyInfo(kPrefix, plain.c_str(), &kPolicy) == 0 &&
                 DRAVRETENTIONSetPolicyInfo(kPrefix, dst.c_str(), &kPolicy) == 0 &&
                 DRAVRETENTIONSetPolicyTimezone(kPrefix, dst.c_str(), kZone) == 0;
    }
    if (!stored) {
        std::fprintf(stderr, "cannot store the benchmark policies\n");
        return 1;
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    drav::bench::MedianReporter reporter(print_ratios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
