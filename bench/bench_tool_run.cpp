// What `dravretention run` costs beside `plan` of the same stored pair and targets: each
// benchmark runs the built tool as a child process over a targets file and reports run's time,
// plan's time and their ratio. A run decides as the plan does and then checks its report with a
// plan of its own, so it costs a plan and a run; the library's two LOG_DEBUG lines a target
// stay masked unless --debug, which BM_RunWithDebugLines measures (only with
// DRAV_BENCH_LOG_DEBUG=1: it passes every line to syslog, and to libc's reconnects when
// /dev/log is missing). Inside the sandbox: it stores its pair there.
//   bench_tool_run [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dravretention.h"
#include "sandbox.h"

namespace {

constexpr const char *kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The wall time of the tool run with args, its output discarded; negative when it fails.
double seconds_of(const std::vector<std::string> &args) {
    std::vector<std::string> copy = args;
    std::string tool = DRAV_CLI_PATH;
    std::vector<char *> argv{tool.data()};
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// n targets one every 10 minutes from 2001, every 97th locked, as bench_tool_scale writes them.
std::string targets_file(uint64_t n) {
    const std::string path = "/tmp/bench_tool_run-" + std::to_string(n);
    std::ofstream out(path);
    for (uint64_t i = 0; i < n; ++i)
        out << "pool/data@auto-" << i << ' ' << 978307200 + i * 600 << (i % 97 == 0 ? " 1" : "")
            << '\n';
    return path;
}

void measure(benchmark::State &state, bool debug) {
    const auto n = static_cast<uint64_t>(state.range(0));
    const std::string targets = targets_file(n);
    std::vector<std::string> run = {"run", "tank", "home", "--targets", targets};
    if (debug) run.push_back("--debug");
    const std::vector<std::string> plan = {"plan", "--stored", "tank/home", "--targets", targets};
    double run_s = 0, plan_s = 0;
    for (auto _ : state) {
        run_s = seconds_of(run);
        plan_s = seconds_of(plan);
        if (run_s < 0 || plan_s < 0) {
            state.SkipWithError("the tool failed");
            return;
        }
        state.SetIterationTime(run_s);
    }
    state.counters["run_s"] = run_s;
    state.counters["plan_s"] = plan_s;
    state.counters["run_per_plan"] = run_s / plan_s;
    std::remove(targets.c_str());
}

void BM_RunAgainstPlan(benchmark::State &state) {
    measure(state, false);
}

void BM_RunWithDebugLines(benchmark::State &state) {
    measure(state, true);
}

}  // namespace

BENCHMARK(BM_RunAgainstPlan)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    drav::test::enter_sandbox();
    RETENTION_POLICY policy{};
    policy.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT;
    policy.hourlyRetainNum = 24;
    policy.dailyRetainNum = 7;
    policy.weeklyRetainNum = 4;
    policy.monthlyRetainNum = 12;
    policy.yearlyRetainNum = 2;
    policy.recentlyRetainNum = 10;
    if (DRAVRETENTIONSetPolicyInfo("tank", "home", &policy) != 0 ||
        DRAVRETENTIONSetPolicyTimezone("tank", "home", kZone) != 0) {
        std::fprintf(stderr, "cannot store the benchmark's policy\n");
        return 1;
    }
    const char *log_debug = std::getenv("DRAV_BENCH_LOG_DEBUG");
    if (log_debug && std::strcmp(log_debug, "1") == 0)
        benchmark::RegisterBenchmark("BM_RunWithDebugLines", BM_RunWithDebugLines)
            ->Arg(1000000)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
