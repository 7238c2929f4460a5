// How the tool's cost grows with its input: each benchmark runs the built tool as a child
// process at N and at 2N and reports the time and peak resident set of the larger run, with
// the growth ratios (twice the input should cost at most about twice the time and memory) and
// the memory per snapshot or target. Whole-process figures: start-up and the output count.
//   bench_tool_scale [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Cost {
    double seconds = 0;
    double peak_bytes = 0;
    bool ok = false;
};

// Runs the tool with args, its output and errors discarded.
Cost run_tool(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    std::string tool = DRAV_CLI_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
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
    Cost cost;
    if (child < 0) return cost;
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) return cost;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

// Runs make_args(n) and make_args(2n); per is the name of the counted unit.
template <typename MakeArgs>
void measure_growth(benchmark::State &state, MakeArgs make_args, const char *per) {
    const auto n = static_cast<uint64_t>(state.range(0));
    Cost small, large;
    for (auto _ : state) {
        small = run_tool(make_args(n));
        large = run_tool(make_args(2 * n));
        if (!small.ok || !large.ok) {
            state.SkipWithError("the tool failed");
            return;
        }
        state.SetIterationTime(large.seconds);
    }
    state.counters["time_ratio"] = large.seconds / small.seconds;
    state.counters["memory_ratio"] = large.peak_bytes / small.peak_bytes;
    state.counters["peak_MB"] = large.peak_bytes / 1e6;
    // What each further unit costs: the difference between the two runs over the n added.
    state.counters[std::string("bytes_per_") + per] =
        (large.peak_bytes - small.peak_bytes) / static_cast<double>(n);
}

std::vector<std::string> schedule(uint64_t minutes) {
    return {"--every",    "1m",
            "--for",      std::to_string(minutes) + "m",
            "--start",    "2000-01-01T00:00:00Z",
            "--timezone", "CET-1CEST,M3.5.0,M10.5.0/3"};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Retention off: every snapshot stays, and no run needs the rules.
void BM_SimulateRetentionOff(benchmark::State &state) {
    measure_growth(
        state,
        [](uint64_t n) {
            return joined({"simulate", "--policy-type", "0"}, schedule(n));
        },
        "snapshot");
}

// The most-recent rule at its largest count keeps every snapshot through the rules.
void BM_SimulateRecentAll(benchmark::State &state) {
    measure_growth(
        state,
        [](uint64_t n) {
            return joined({"simulate", "--recent", "--recently", "4294967295"}, schedule(n));
        },
        "snapshot");
}

// Every period rule at its largest count: the first snapshot of every hour stays, the rest
// go once they leave the newest hour and the ten most recent.
void BM_SimulatePeriodicAll(benchmark::State &state) {
    measure_growth(
        state,
        [](uint64_t n) {
            return joined({"simulate", "--periodic", "--recent", "--hourly", "4294967295",
                           "--daily", "4294967295", "--weekly", "4294967295", "--monthly",
                           "4294967295", "--yearly", "4294967295", "--recently", "10"},
                          schedule(n));
        },
        "snapshot");
}

// A targets file of n lines, one every 10 minutes from 2001, every 97th locked, in a directory
// of this process that goes at exit.
std::string targets_file(uint64_t n) {
    static std::string dir;
    static std::vector<std::string> made;
    if (dir.empty()) {
        char name[] = "/tmp/bench_tool_scale.XXXXXX";
        if (mkdtemp(name) == nullptr) return "/nonexistent";
        dir = name;
        std::atexit([] {
            for (const auto &f : made) std::remove(f.c_str());
            rmdir(dir.c_str());
        });
    }
    const std::string path = dir + "/targets-" + std::to_string(n);
    std::ofstream out(path);
    for (uint64_t i = 0; i < n; ++i)
        out << "pool/data@auto-" << i << ' ' << 978307200 + i * 600 << (i % 97 == 0 ? " 1" : "")
            << '\n';
    made.push_back(path);
    return path;
}

void BM_PlanTargets(benchmark::State &state) {
    const auto n = static_cast<uint64_t>(state.range(0));
    const std::string small = targets_file(n), large = targets_file(2 * n);
    struct stat st {};
    measure_growth(
        state,
        [&](uint64_t count) {
            return std::vector<std::string>{"plan",       DRAV_EXAMPLES_DIR "/plan-policy.json",
                                            "--targets",  count == n ? small : large,
                                            "--timezone", "CET-1CEST,M3.5.0,M10.5.0/3"};
        },
        "target");
    if (stat(large.c_str(), &st) == 0) {
        state.counters["input_MB"] = static_cast<double>(st.st_size) / 1e6;
        // The budget: three times the input plus 300 bytes a target.
        state.counters["budget_MB"] = (3.0 * static_cast<double>(st.st_size) + 300.0 * 2 * n) / 1e6;
    }
}

}  // namespace

BENCHMARK(BM_SimulateRetentionOff)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulateRecentAll)
    ->Arg(10080)
    ->Arg(500000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulatePeriodicAll)
    ->Arg(100000)
    ->Arg(500000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanTargets)->Arg(250000)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
