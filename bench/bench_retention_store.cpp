// Latency of the policy record's read and write (DRAVRETENTIONGetPolicyInfo and
// DRAVRETENTIONSetPolicyInfo) and of the timezone's, on a stored pair, and after the table the
// system calls that each makes (counted in a traced child: the calls of 200 operations less
// those of none, over 200). Runs inside the sandbox. With "--loop OPERATION N" it only calls one
// operation N times, for counting its system calls with another tool:
//   strace -c -f drav-sandbox bench_retention_store --loop get 1000
// (OPERATION: get, set, gettz, settz, or run: a retention run over one target with the debug
// lines masked; the counts of a run with N = 0 are the fixed part).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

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

// The system-call stops of a child that calls operation n times, entries and exits counted.
long syscall_stops(int (*operation)(), int n) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        for (int i = 0; i < n; ++i)
            if (operation() != 0) _exit(1);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
    ptrace(PTRACE_SETOPTIONS, child, nullptr,
           reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    long stops = 0;
    int deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void *>(deliver)) != 0)
            return -1;
        deliver = 0;
        if (waitpid(child, &status, 0) != child) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? stops : -1;
        if (WIFSIGNALED(status)) return -1;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80))
            ++stops;
        else
            deliver = WSTOPSIG(status);
    }
}

void print_system_calls() {
    constexpr int kCalls = 200;
    const struct {
        const char *name;
        int (*operation)();
    } operations[] = {{"DRAVRETENTIONGetPolicyInfo", get_policy},
                      {"DRAVRETENTIONSetPolicyInfo", set_policy},
                      {"DRAVRETENTIONGetPolicyTimezone", get_zone},
                      {"DRAVRETENTIONSetPolicyTimezone", set_zone},
                      {"DRAVRETENTIONRunPolicy over one target", run_one_target}};
    for (const auto &o : operations) {
        const long none = syscall_stops(o.operation, 0);
        const long some = syscall_stops(o.operation, kCalls);
        if (none < 0 || some < 0)
            std::printf("system calls of %s: cannot be counted here\n", o.name);
        else
            std::printf("system calls of %s: %.1f a call\n", o.name,
                        static_cast<double>(some - none) / 2 / kCalls);
    }
}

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
    print_system_calls();
    return 0;
}
