// The plan in a daylight-saving zone (America/New_York, as a zone file and as the rule string
// EST5EDT,M3.2.0,M11.1.0) beside floors written for the purpose, with the ratios printed after
// the table:
// - one thread, 1,000, 1,000,000 and 10,000,000 targets of 280 bytes in random order: the plan
//   against the keys-only floor (BM_Floor), which reads each record once, in order, into one
//   key word, sorts the keys, looks one offset up per local hour crossed, marks the newest
//   period starts and writes one word per target in the caller's order, in scratch memory of
//   its own allocated on each call: what any plan must do;
// - plans of 100,000 targets on 1, 2, 4, 8 and 14 threads at once, in the caller's zone (TZ,
//   set to America/New_York before the first plan) and in the same zone given: the caller's
//   zone should scale as the given one does;
// - plans of 1,000 targets, each thread in a zone of its own.
//   bench_plan_zones [--benchmark_repetitions=5]   (10,000,000 targets need 3 GB; left out
//   when DRAV_BENCH_BRIEF is set)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_ratios.h"
#include "dravretention.h"

namespace {

constexpr const char *kCallerZone = "America/New_York";
const char *const kZones[] = {"America/New_York", "EST5EDT,M3.2.0,M11.1.0"};
const char *const kThreadZones[] = {
    "America/New_York", "Europe/Paris",      "Australia/Sydney", "Asia/Tokyo",
    "Europe/London",    "America/Sao_Paulo", "Pacific/Auckland", "CET-1CEST,M3.5.0,M10.5.0/3"};
constexpr uint32_t kThreadTargets = 100000;

const RETENTION_POLICY kPolicy = {.policyType = 5,
                                  .hourlyRetainNum = 24,
                                  .dailyRetainNum = 7,
                                  .weeklyRetainNum = 4,
                                  .monthlyRetainNum = 12,
                                  .yearlyRetainNum = 2,
                                  .recentlyRetainNum = 10};

// Targets from 2009 on, every 97th locked, shuffled: one every 4 to 10 minutes, or every 30 to
// 140 seconds for ten million (which then end in 2035, before the periodic rules' last time).
const std::vector<RETENTION_TARGET> &listing_of(uint32_t count) {
    static std::map<uint32_t, std::vector<RETENTION_TARGET>> listings;
    const auto found = listings.find(count);
    if (found != listings.end()) return found->second;
    std::vector<RETENTION_TARGET> targets(count);
    std::mt19937_64 random(count);
    const uint64_t low = count > 1000000 ? 30 : 240, spread = count > 1000000 ? 111 : 361;
    uint64_t time = 1230768000;  // 2009-01-01 00:00:00 UTC
    for (uint32_t i = 0; i < count; ++i) {
        time += low + random() % spread;
        RETENTION_TARGET &t = targets[i];
        std::snprintf(t.id, sizeof t.id, "pool/fs@auto-%u", i);
        t.time = time;
        t.user_lock = i % 97 == 0 ? 1 : 0;
    }
    std::shuffle(targets.begin(), targets.end(), random);
    return listings.emplace(count, std::move(targets)).first->second;
}

// ---- The floor ----

// The zone's offsets as the C library gives them, each from the instant it starts, found once
// before any benchmark runs (TZ is the caller's zone, the same zone as the given ones here).
struct Offsets {
    std::vector<int64_t> from{INT64_MIN};
    std::vector<int32_t> east;
};

int32_t libc_offset(int64_t t) {
    const time_t instant = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&instant, &tm);
    return static_cast<int32_t>(tm.tm_gmtoff);
}

Offsets offsets_of_tz() {
    Offsets o;
    o.east.push_back(libc_offset(1199145600));  // 2008-01-01
    for (int64_t t = 1199145600; t < 2147483647; t += 1800) {
        const int32_t east = libc_offset(t + 1800);
        if (east == o.east.back()) continue;
        int64_t before = t, after = t + 1800;  // the change lies in (before, after]
        while (after - before > 1) {
            const int64_t mid = before + (after - before) / 2;
            (libc_offset(mid) == east ? after : before) = mid;
        }
        o.from.push_back(after);
        o.east.push_back(east);
    }
    return o;
}

const Offsets &offsets() {
    static const Offsets o = offsets_of_tz();
    return o;
}

// Allocated on each call, as a plan must: fresh memory costs page faults.
struct FloorScratch {
    explicit FloorScratch(uint32_t count)
        : keys(new uint64_t[count]), buffer(new uint64_t[count]), starts(new uint8_t[count]) {}
    std::unique_ptr<uint64_t[]> keys, buffer;
    std::unique_ptr<uint8_t[]> starts;
    uint32_t counts[6 << 11] = {};
};

// Least significant digit first, 11 bits a pass; a pass whose digit is the same everywhere is
// left out. Returns the array holding the sorted keys.
uint64_t *sort_keys(uint64_t *keys, uint64_t *buffer, uint32_t count, unsigned width,
                    uint32_t *counts) {
    constexpr unsigned kBits = 11;
    constexpr uint64_t kMask = (1u << kBits) - 1;
    const unsigned passes = (width + kBits - 1) / kBits;
    std::fill(counts, counts + (passes << kBits), 0u);
    for (uint32_t i = 0; i < count; ++i)
        for (unsigned p = 0; p < passes; ++p)
            ++counts[(p << kBits) + ((keys[i] >> (p * kBits)) & kMask)];
    for (unsigned p = 0; p < passes; ++p) {
        uint32_t *offset = counts + (p << kBits);
        const unsigned shift = p * kBits;
        if (offset[(keys[0] >> shift) & kMask] == count) continue;
        uint32_t sum = 0;
        for (uint64_t d = 0; d <= kMask; ++d) sum += std::exchange(offset[d], sum);
        for (uint32_t i = 0; i < count; ++i) buffer[offset[(keys[i] >> shift) & kMask]++] = keys[i];
        std::swap(keys, buffer);
    }
    return keys;
}

int64_t floor_div(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The year and month of a day since 1970.
void year_month(int64_t days, int64_t *year, int64_t *month) {
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

void floor_plan(const RETENTION_TARGET *targets, uint32_t count, uint32_t *reasons) {
    const auto index_bits = static_cast<unsigned>(std::bit_width(count - 1));
    const uint64_t index_mask = (uint64_t{1} << index_bits) - 1;
    const auto scratch = std::make_unique<FloorScratch>(count);
    FloorScratch &s = *scratch;
    // One read of each record, in order: the time above the index, the lock in the lowest bit.
    uint64_t high = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const RETENTION_TARGET &t = targets[i];
        const uint64_t locked = t.user_lock == 1 || t.app_lock == 1 ? 1 : 0;
        s.keys[i] = (t.time << (index_bits + 1)) | (uint64_t{i} << 1) | locked;
        high = std::max(high, t.time);
    }
    const auto width = static_cast<unsigned>(std::bit_width(high)) + index_bits + 1;
    const uint64_t *sorted = sort_keys(s.keys.get(), s.buffer.get(), count, width, s.counts);
    // One offset per local hour crossed.
    const Offsets &zone = offsets();
    int64_t hour_until = INT64_MIN, previous_hour = INT64_MIN, previous_day = INT64_MIN;
    int64_t previous_week = INT64_MIN, previous_year = INT64_MIN, previous_month = INT64_MIN;
    for (uint32_t k = 0; k < count; ++k) {
        const auto t = static_cast<int64_t>(sorted[k] >> (index_bits + 1));
        uint8_t start = 0;
        if (t >= hour_until) {
            const size_t at = static_cast<size_t>(
                std::upper_bound(zone.from.begin(), zone.from.end(), t) - zone.from.begin() - 1);
            const int64_t east = zone.east[at];
            const int64_t wall = t + east;
            const int64_t hour = floor_div(wall, 3600);
            hour_until = (hour + 1) * 3600 - east;
            if (at + 1 < zone.from.size()) hour_until = std::min(hour_until, zone.from[at + 1]);
            if (hour != previous_hour) {
                start = 1;
                const int64_t day = floor_div(wall, 86400);
                if (day != previous_day) {
                    start |= 2;
                    const int64_t week = floor_div(day + 4, 7);
                    if (week != previous_week) start |= 4;
                    int64_t year = 0, month = 0;
                    year_month(day, &year, &month);
                    if (year != previous_year || month != previous_month) start |= 8;
                    if (year != previous_year) start |= 16;
                    previous_week = week;
                    previous_year = year;
                    previous_month = month;
                }
                previous_day = day;
                previous_hour = hour;
            }
        }
        s.starts[k] = start;
    }
    // From the newest: the newest hour, the period starts up to each count, the recent ones,
    // the locks; one word per target into the caller's order.
    const uint32_t retain[] = {kPolicy.hourlyRetainNum, kPolicy.dailyRetainNum,
                               kPolicy.weeklyRetainNum, kPolicy.monthlyRetainNum,
                               kPolicy.yearlyRetainNum};
    uint32_t marked[5] = {};
    const uint64_t newest = sorted[count - 1] >> (index_bits + 1);
    for (uint32_t k = count; k-- > 0;) {
        const uint64_t key = sorted[k];
        uint32_t word = (key & 1) != 0 ? RETENTION_REASON_LOCKED : 0;
        if (newest - (key >> (index_bits + 1)) <= 3599) {
            word |= RETENTION_REASON_NEWEST_HOUR;
        } else {
            for (unsigned p = 0; p < 5; ++p)
                if ((s.starts[k] >> p & 1) != 0 && marked[p] < retain[p]) {
                    ++marked[p];
                    word |= 1u << p;
                }
        }
        if (count - k <= kPolicy.recentlyRetainNum) word |= RETENTION_REASON_RECENT;
        reasons[(key >> 1) & index_mask] = word;
    }
}

// ---- The benchmarks ----

void BM_Plan(benchmark::State &state) {
    const char *zone = kZones[state.range(0)];
    const std::vector<RETENTION_TARGET> &listing =
        listing_of(static_cast<uint32_t>(state.range(1)));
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

void BM_Floor(benchmark::State &state) {
    const std::vector<RETENTION_TARGET> &listing =
        listing_of(static_cast<uint32_t>(state.range(0)));
    std::vector<uint32_t> reasons(listing.size());
    for (auto _ : state) {
        floor_plan(listing.data(), static_cast<uint32_t>(listing.size()), reasons.data());
        benchmark::DoNotOptimize(reasons.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(listing.size()));
}

// zone 0: the zone given; 1: the caller's (NULL), which is the same zone.
void BM_PlanThreads(benchmark::State &state) {
    static const std::vector<RETENTION_TARGET> &listing = listing_of(kThreadTargets);
    const char *zone = state.range(0) == 0 ? kCallerZone : nullptr;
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

void BM_PlanThousandPerThread(benchmark::State &state) {
    static const std::vector<RETENTION_TARGET> &listing = listing_of(1000);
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

const int64_t kSizes[] = {1000, 1000000, 10000000};

void register_all() {
    // A brief run (bench/run_brief.sh) leaves out the ten million.
    const bool brief = std::getenv("DRAV_BENCH_BRIEF") != nullptr;
    for (int64_t size : kSizes) {
        if (brief && size > 1000000) continue;
        for (int64_t zone : {0, 1}) {
            auto *plan = benchmark::RegisterBenchmark("BM_Plan", BM_Plan)
                             ->ArgNames({"zone", "targets"})
                             ->Args({zone, size})
                             ->Unit(benchmark::kMillisecond);
            if (size > 1000) plan->Iterations(size > 1000000 ? 3 : 10);
        }
        auto *floor = benchmark::RegisterBenchmark("BM_Floor", BM_Floor)
                          ->ArgNames({"targets"})
                          ->Arg(size)
                          ->Unit(benchmark::kMillisecond);
        if (size > 1000) floor->Iterations(size > 1000000 ? 3 : 10);
    }
    for (int64_t zone : {0, 1}) {
        auto *threads = benchmark::RegisterBenchmark("BM_PlanThreads", BM_PlanThreads)
                            ->ArgNames({"callers_zone"})
                            ->Arg(zone)
                            ->UseRealTime()
                            ->Unit(benchmark::kMillisecond);
        for (int n : {1, 2, 4, 8, 14}) threads->Threads(n);
    }
    benchmark::RegisterBenchmark("BM_PlanThousandPerThread", BM_PlanThousandPerThread)
        ->ThreadRange(1, 8)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

// The floor does the plan's work: its words are the plan's, but for the weeks in which
// daylight-saving time begins, which the plan splits as mktime does.
void compare_floor_with_plan(uint32_t count) {
    const std::vector<RETENTION_TARGET> &listing = listing_of(count);
    std::vector<uint32_t> plan(count), floor(count);
    floor_plan(listing.data(), count, floor.data());
    if (DRAVRETENTIONPlanTargets(&kPolicy, kZones[0], 0, listing.data(), count, plan.data()) != 0)
        return;
    uint32_t differ = 0;
    for (uint32_t i = 0; i < count; ++i)
        differ += (plan[i] & ~RETENTION_REASON_WEEKLY) != (floor[i] & ~RETENTION_REASON_WEEKLY);
    std::printf("floor and plan, %u targets: %u words differ beyond the weekly bit\n", count,
                differ);
}

void print_ratios(const drav::bench::MedianReporter &r) {
    for (int64_t size : kSizes) {
        const std::string n = std::to_string(size);
        const auto floor = r.seconds("BM_Floor/targets:" + n);
        if (!floor) continue;
        for (int zone = 0; zone < 2; ++zone) {
            const auto plan = r.seconds("BM_Plan/zone:" + std::to_string(zone) + "/targets:" + n);
            if (plan)
                std::printf("ratio plan / floor, %s, %s targets: %.2f (%.3g ms / %.3g ms)\n",
                            kZones[zone], n.c_str(), *plan / *floor, *plan * 1e3, *floor * 1e3);
        }
    }
    std::optional<double> one[2];
    for (int n : {1, 2, 4, 8, 14}) {
        double rate[2] = {0, 0};
        for (int zone = 0; zone < 2; ++zone) {
            const auto per_second =
                r.counter("BM_PlanThreads/callers_zone:" + std::to_string(zone) +
                              "/threads:" + std::to_string(n),
                          "items_per_second");
            if (!per_second) continue;
            rate[zone] = *per_second / 1e6;
            if (n == 1) one[zone] = rate[zone];
        }
        if (rate[0] == 0 || rate[1] == 0) continue;
        std::printf(
            "threads %2d, in all: caller's zone %.1f M targets/s, zone given %.1f M targets/s; "
            "ratio caller's / given %.2f; against one thread %.2fx and %.2fx\n",
            n, rate[1], rate[0], rate[1] / rate[0], one[1] ? rate[1] / *one[1] : 0,
            one[0] ? rate[0] / *one[0] : 0);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // The caller's zone, before the library reads the environment.
    setenv("TZ", kCallerZone, 1);
    tzset();
    offsets();
    compare_floor_with_plan(1000);
    compare_floor_with_plan(1000000);
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    drav::bench::MedianReporter reporter(print_ratios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
