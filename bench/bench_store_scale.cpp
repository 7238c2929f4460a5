// How the cost of a remove and of a rename grows with the number of pairs beside them in their
// prefix: each size has a prefix of its own holding that many pairs, and each call acts on one
// pair among them. The counter x_of_10_pairs is a call's time over its time in a prefix of 10
// pairs: about 1 when the cost does not grow with the prefix. Runs inside the sandbox.
// By default at 10 and 1,000 pairs; DRAV_BENCH_FULL=1 measures at 10, 10,000 and 100,000:
//   DRAV_BENCH_FULL=1 bench_store_scale
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dravretention.h"
#include "sandbox.h"

namespace {

constexpr const char *kStoreRoot = "/usr/drav/etc/dravretention";
const RETENTION_POLICY kPolicy = {5, 24, 7, 4, 12, 2, 10};

// The prefix that holds pairs pairs, "scale-" and the count: filled on its first use. Its
// pairs are directories that each hold a hard link to one policy record, so that 100,000 of
// them cost no more memory than their directories (a sweep of the prefix reads its entries,
// not the records).
std::string filled_prefix(long pairs) {
    static std::set<long> filled;
    const std::string prefix = "scale-" + std::to_string(pairs);
    if (filled.count(pairs) != 0) return prefix;
    if (DRAVRETENTIONSetPolicyInfo(prefix.c_str(), "pair-0", &kPolicy) != 0) return "";
    const std::string dir = std::string(kStoreRoot) + "/" + prefix;
    const std::string record = dir + "/pair-0/policy";
    for (long i = 1; i < pairs; ++i) {
        const std::string pair = dir + "/pair-" + std::to_string(i);
        if (mkdir(pair.c_str(), 0755) != 0 || link(record.c_str(), (pair + "/policy").c_str()) != 0)
            return "";
    }
    filled.insert(pairs);
    return prefix;
}

// The seconds that a call took, or -1 when it failed.
template <typename Call>
double timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    if (!call()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each call's time (call times itself), and the ratio of the mean to that at 10 pairs of the
// same benchmark.
template <typename Call>
void measure(benchmark::State &state, const char *what, Call call) {
    static std::map<std::string, double> at_10_pairs;
    const long pairs = state.range(0);
    const std::string prefix = filled_prefix(pairs);
    if (prefix.empty()) {
        state.SkipWithError("cannot fill the prefix");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double seconds = call(prefix.c_str());
        if (seconds < 0) {
            state.SkipWithError("the call failed");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double mean = total / static_cast<double>(state.iterations());
    if (pairs == 10) at_10_pairs[what] = mean;
    if (at_10_pairs.count(what) != 0) state.counters["x_of_10_pairs"] = mean / at_10_pairs[what];
}

// A remove of a pair that a write (not timed) stored just before.
void BM_RemovePolicy(benchmark::State &state) {
    measure(state, "remove", [](const char *prefix) {
        if (DRAVRETENTIONSetPolicyInfo(prefix, "victim", &kPolicy) != 0) return -1.0;
        return timed([prefix] { return DRAVRETENTIONRemovePolicy(prefix, "victim") == 0; });
    });
}

// A rename of a pair to a new name and back, one way per call.
void BM_RenamePolicy(benchmark::State &state) {
    static std::map<std::string, bool> moved;  // of each prefix, whether pair-0 is "moved"
    measure(state, "rename", [](const char *prefix) {
        bool &there = moved[prefix];
        const char *from = there ? "moved" : "pair-0";
        const char *to = there ? "pair-0" : "moved";
        there = !there;
        return timed([=] { return DRAVRETENTIONRenamePolicy(prefix, from, to) == 0; });
    });
}

void sizes(benchmark::internal::Benchmark *benchmark) {
    const char *full = std::getenv("DRAV_BENCH_FULL");
    const bool all = full != nullptr && std::string(full) == "1";
    const std::vector<long> counts =
        all ? std::vector<long>{10, 10000, 100000} : std::vector<long>{10, 1000};
    for (long pairs : counts) benchmark->Arg(pairs);
    benchmark->ArgName("pairs")->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RemovePolicy)->Apply(sizes);
BENCHMARK(BM_RenamePolicy)->Apply(sizes);

}  // namespace

int main(int argc, char **argv) {
    drav::test::enter_sandbox();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
