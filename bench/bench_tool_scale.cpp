// How the tool's cost grows with its input: each benchmark runs the built tool as a child
// process at N and at 2N and reports the time and peak resident set of the larger run, with
// the growth ratios (twice the input should cost at most about twice the time and memory) and
// the memory per snapshot or target. Whole-process figures: start-up and the output count.
// Beside them, `plan` from text against a floor written for the purpose (a child process that
// reads the file, splits each line into its fields, plans with the library and prints the
// tool's lines), and the memory per target of `plan` from JSON against that from text; the
// ratios are printed after the table.
//   bench_tool_scale [--benchmark_filter=...]   (DRAV_BENCH_TOOL_10M=1: also 10,000,000 targets)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_ratios.h"
#include "dravretention.h"

namespace {

struct Cost {
    double seconds = 0;
    double peak_bytes = 0;
    bool ok = false;
};

// Runs body in a child process, its output and errors discarded; its exit status is body's.
Cost run_child(const std::function<int()> &body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        _exit(body());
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

// Runs the tool with args, its output and errors discarded.
Cost run_tool(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    std::string tool = DRAV_CLI_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run_child([&] {
        execv(argv[0], argv.data());
        return 127;
    });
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

// A targets file of n targets, one every `every` seconds from 2001, every 97th locked, as text
// lines or as a JSON array with one element a line, in a directory of this process that goes at
// exit.
std::string targets_file(uint64_t n, uint64_t every = 600, bool json = false) {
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
    const std::string path = dir + "/targets-" + std::to_string(n) + "-" + std::to_string(every) +
                             (json ? ".json" : ".txt");
    if (std::find(made.begin(), made.end(), path) != made.end()) return path;
    std::ofstream out(path);
    if (json) out << "[\n";
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t time = 978307200 + i * every;
        if (json)
            out << "{\"id\": \"pool/data@auto-" << i << "\", \"time\": " << time
                << (i % 97 == 0 ? ", \"user_lock\": 1" : "") << (i + 1 < n ? "},\n" : "}\n");
        else
            out << "pool/data@auto-" << i << ' ' << time << (i % 97 == 0 ? " 1" : "") << '\n';
    }
    if (json) out << "]\n";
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
        state.counters["budget_MB"] =
            (3.0 * static_cast<double>(st.st_size) + 300.0 * 2 * static_cast<double>(n)) / 1e6;
    }
}

// ---- `plan` from text against its floor, and from JSON against text ----

constexpr const char *kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr uint64_t kEvery = 60;  // ten million targets a minute apart end in 2020
const RETENTION_POLICY kExamplePolicy = {5, 24, 7, 4, 12, 2, 10};  // examples/plan-policy.json

std::vector<std::string> plan_args(const std::string &targets) {
    return {"plan", DRAV_EXAMPLES_DIR "/plan-policy.json", "--targets", targets, "--timezone",
            kZone};
}

bool read_whole(const std::string &path, std::string *text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) == 0) text->reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

// The floor of `plan` from text: the file read whole, each line split into its id, its time
// and its lock, the targets put in time order, the library's plan in the zone, and each target's
// line printed as the tool prints it (verdict, local time with its offset written digit by
// digit, the id padded to the longest, the reasons). It checks nothing the tool checks.
int floor_plan_text(const std::string &path) {
    std::string text;
    if (!read_whole(path, &text)) return 1;
    std::vector<RETENTION_TARGET> targets;
    targets.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
    size_t width = 0;
    for (const char *p = text.data(), *end = p + text.size(); p < end;) {
        RETENTION_TARGET &t = targets.emplace_back();
        const char *space =
            static_cast<const char *>(std::memchr(p, ' ', static_cast<size_t>(end - p)));
        if (space == nullptr || space - p >= static_cast<ptrdiff_t>(sizeof t.id)) return 1;
        std::memcpy(t.id, p, static_cast<size_t>(space - p));
        width = std::max(width, static_cast<size_t>(space - p));
        for (p = space + 1; p < end && *p >= '0' && *p <= '9'; ++p)
            t.time = t.time * 10 + static_cast<uint64_t>(*p - '0');
        if (p + 1 < end && *p == ' ') {
            t.user_lock = p[1] == '1' ? 1 : 0;
            p += 2;
        }
        t.caller_data = targets.size();
        ++p;  // the newline
    }
    std::sort(targets.begin(), targets.end(),
              [](const RETENTION_TARGET &a, const RETENTION_TARGET &b) {
                  return a.time != b.time ? a.time < b.time : a.caller_data < b.caller_data;
              });
    std::vector<uint32_t> reasons(targets.size());
    if (DRAVRETENTIONPlanTargets(&kExamplePolicy, kZone, 0, targets.data(),
                                 static_cast<uint32_t>(targets.size()), reasons.data()) != 0)
        return 1;
    setenv("TZ", kZone, 1);
    tzset();
    static const char *const kWords[] = {"hourly", "daily",  "weekly",      "monthly", "yearly",
                                         "recent", "locked", "newest hour", "all"};
    width = std::min<size_t>(width, 40);
    std::string out;
    out.reserve(targets.size() * 80);
    auto two = [](char *at, long value) {
        at[0] = static_cast<char>('0' + value / 10 % 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    for (size_t i = 0; i < targets.size(); ++i) {
        const time_t instant = static_cast<time_t>(targets[i].time);
        struct tm tm {};
        localtime_r(&instant, &tm);
        const long east = std::labs(tm.tm_gmtoff);
        char when[] = "YYYY-MM-DDThh:mm:ss+hh:mm";
        two(when, (tm.tm_year + 1900) / 100);
        two(when + 2, (tm.tm_year + 1900) % 100);
        two(when + 5, tm.tm_mon + 1);
        two(when + 8, tm.tm_mday);
        two(when + 11, tm.tm_hour);
        two(when + 14, tm.tm_min);
        two(when + 17, tm.tm_sec);
        when[19] = tm.tm_gmtoff < 0 ? '-' : '+';
        two(when + 20, east / 3600);
        two(when + 23, east % 3600 / 60);
        out += reasons[i] != 0 ? "keep   " : "prune  ";
        out.append(when, sizeof when - 1);
        out += "  ";
        const size_t length = std::strlen(targets[i].id);
        out.append(targets[i].id, length);
        if (reasons[i] != 0) {
            out.append(width - std::min(width, length) + 2, ' ');
            const char *separator = "";
            for (unsigned bit = 0; bit < 9; ++bit)
                if ((reasons[i] >> bit & 1) != 0) {
                    out += separator;
                    out += kWords[bit];
                    separator = ", ";
                }
        }
        out += '\n';
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}

// The tool and the floor on the same text input of n targets.
void BM_PlanTextFloor(benchmark::State &state) {
    const auto n = static_cast<uint64_t>(state.range(0));
    const std::string file = targets_file(n, kEvery);
    Cost tool, floor;
    for (auto _ : state) {
        tool = run_tool(plan_args(file));
        floor = run_child([&] { return floor_plan_text(file); });
        if (!tool.ok || !floor.ok) {
            state.SkipWithError(!tool.ok ? "the tool failed" : "the floor failed");
            return;
        }
        state.SetIterationTime(tool.seconds);
    }
    state.counters["floor_s"] = floor.seconds;
    state.counters["tool_MB"] = tool.peak_bytes / 1e6;
    state.counters["floor_MB"] = floor.peak_bytes / 1e6;
}

// The peak memory that each further target costs `plan`, from text and from JSON: the
// difference between the runs at n and at 2n over the n added.
void BM_PlanMemoryPerTarget(benchmark::State &state) {
    const bool json = state.range(1) != 0;
    measure_growth(
        state, [&](uint64_t count) { return plan_args(targets_file(count, kEvery, json)); },
        "target");
}

void print_ratios(const drav::bench::MedianReporter &r) {
    for (const std::string &name : r.names()) {
        if (name.rfind("BM_PlanTextFloor/", 0) != 0) continue;
        const auto tool = r.seconds(name), floor = r.counter(name, "floor_s");
        if (tool && floor)
            std::printf("ratio plan from text / floor, %s: %.2f (%.3g s / %.3g s)\n",
                        name.substr(name.find('/') + 1).c_str(), *tool / *floor, *tool, *floor);
    }
    for (const std::string &name : r.names()) {
        const std::string prefix = "BM_PlanMemoryPerTarget/", text = "/json:0";
        if (name.rfind(prefix, 0) != 0 || name.find(text) == std::string::npos) continue;
        std::string json_name = name;
        json_name.replace(json_name.find(text), text.size(), "/json:1");
        const auto from_text = r.counter(name, "bytes_per_target");
        const auto from_json = r.counter(json_name, "bytes_per_target");
        if (from_text && from_json)
            std::printf("ratio memory per target, JSON / text, %s: %.2f (%.0f B / %.0f B)\n",
                        name.substr(prefix.size(), name.find(text) - prefix.size()).c_str(),
                        *from_json / *from_text, *from_json, *from_text);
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

int main(int argc, char **argv) {
    auto *text = benchmark::RegisterBenchmark("BM_PlanTextFloor", BM_PlanTextFloor)
                     ->ArgName("targets")
                     ->Arg(1000000)
                     ->UseManualTime()
                     ->Unit(benchmark::kMillisecond);
    if (std::getenv("DRAV_BENCH_TOOL_10M") != nullptr) text->Arg(10000000);
    benchmark::RegisterBenchmark("BM_PlanMemoryPerTarget", BM_PlanMemoryPerTarget)
        ->ArgNames({"targets", "json"})
        ->Args({250000, 0})
        ->Args({250000, 1})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    drav::bench::MedianReporter reporter(print_ratios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
