// Latency of the policy record's read and write (DRAVRETENTIONGetPolicyInfo and
// DRAVRETENTIONSetPolicyInfo) and of the timezone's, on a stored pair. Runs inside the sandbox.
// With "--loop OPERATION N" it only calls one operation N times, for counting its system calls:
//   strace -c -f drav-sandbox bench_retention_store --loop get 1000
// (OPERATION: get, set, gettz, settz, or run: a retention run over one target with the debug
// lines masked; the counts of a run with N = 0 are the fixed part).
#include <benchmark/benchmark.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dravretention.h"
#include "sandbox.h"

namespace {

constexpr const char *kPrefix = "bench";
constexpr const char *kName = "store";
constexpr const char *kZone = "EST5EDT,M3.2.0,M11.1.0";
const RETENTION_POLICY kPolicy = {5, 24, 7, 4, 12, 2, 10};

int get_policy() {
    RETENTION_POLICY policy{};
    return DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &policy);
}
int set_policy() {
    return DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &kPolicy);
}
int get_zone() {
    char zone[RETENTION_TZ_BUF_SIZE];
    return DRAVRETENTIONGetPolicyTimezone(kPrefix, kName, zone);
}
int set_zone() {
    return DRAVRETENTIONSetPolicyTimezone(kPrefix, kName, kZone);
}

int list_one_target(const char *, RETENTION_TARGET **targets, uint32_t *count,
                    int32_t *extraDropNum) {
    *targets = static_cast<RETENTION_TARGET *>(std::calloc(1, sizeof(RETENTION_TARGET)));
    if (*targets == nullptr) return -1;
    std::strcpy((*targets)[0].id, "snap");
    (*targets)[0].time = 1709258400u;
    *count = 1;
    *extraDropNum = 0;
    return 0;
}
int run_one_target() {
    return DRAVRETENTIONRunPolicy(kPrefix, kName, list_one_target, nullptr, nullptr);
}

template <int (*Operation)()>
void BM_Store(benchmark::State &state) {
    for (auto _ : state) {
        if (Operation() != 0) {
            state.SkipWithError("store operation failed");
            break;
        }
    }
}
BENCHMARK(BM_Store<get_policy>)->Name("BM_GetPolicyInfo")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store<set_policy>)->Name("BM_SetPolicyInfo")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store<get_zone>)->Name("BM_GetPolicyTimezone")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store<set_zone>)->Name("BM_SetPolicyTimezone")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Store<run_one_target>)->Name("BM_RunOneTarget")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    drav::test::enter_sandbox();
    setlogmask(LOG_UPTO(LOG_INFO));  // a run's debug lines, as a daemon masks them
    if (set_policy() != 0 || set_zone() != 0) {
        std::fprintf(stderr, "cannot store the benchmark pair\n");
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--loop") == 0) {
        int (*operation)() = std::strcmp(argv[2], "get") == 0     ? get_policy
                             : std::strcmp(argv[2], "set") == 0   ? set_policy
                             : std::strcmp(argv[2], "gettz") == 0 ? get_zone
                             : std::strcmp(argv[2], "settz") == 0 ? set_zone
                             : std::strcmp(argv[2], "run") == 0   ? run_one_target
                                                                  : nullptr;
        if (operation == nullptr) return 2;
        long times = std::strtol(argv[3], nullptr, 10);
        for (long i = 0; i < times; ++i)
            if (operation() != 0) return 1;
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
