// Fairness of the pair locks between processes: crowds of reader processes on one pair, alone,
// with writer processes, and around a rename onto the name they read. Every process calls in a
// tight loop for the set time. The figures that matter: calls refused (lock_timeouts, must be 0),
// the read rate against the rate of the same crowd alone (read_share, goal at least 0.25), and
// the 99th percentile of each kind of call (goal under 100 ms). Runs inside the sandbox.
// DRAV_FAIRNESS_SECONDS (default 2) sets the time of each run:
//   DRAV_FAIRNESS_SECONDS=15 bench_lock_fairness
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dravretention.h"
#include "sandbox.h"

namespace {

long setting(const char *name, long fallback) {
    const char *value = std::getenv(name);
    const long parsed = value ? std::atol(value) : 0;
    return parsed > 0 ? parsed : fallback;
}

int64_t now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Latencies in buckets of a tenth of a decade, from 1 us up to 1000 s.
constexpr int kBuckets = 90;
int bucket_of(int64_t us) {
    if (us < 1) return 0;
    const int b = static_cast<int>(std::floor(10.0 * std::log10(static_cast<double>(us))));
    return b < kBuckets ? b : kBuckets - 1;
}
double bucket_top_ms(int b) {
    return std::pow(10.0, (b + 1) / 10.0) / 1000.0;
}

// The figures of one kind of call, shared by the processes of a run.
struct Kind {
    std::atomic<long> calls;
    std::atomic<long> refused;  // CORE_ERR_BUSY
    std::atomic<long> failed;   // anything else
    std::atomic<long> slowest_us;
    std::atomic<long> buckets[kBuckets];

    // A process adds its own figures once, at its end.
    struct Local {
        long calls = 0, refused = 0, failed = 0, slowest_us = 0;
        long buckets[kBuckets] = {};
        void note(int64_t took_us, int result) {
            ++calls;
            ++buckets[bucket_of(took_us)];
            if (took_us > slowest_us) slowest_us = took_us;
            if (result == -1) ++(DLIBCErrGet() == CORE_ERR_BUSY ? refused : failed);
        }
    };
    void add(const Local &l) {
        calls += l.calls;
        refused += l.refused;
        failed += l.failed;
        long seen = slowest_us.load();
        while (l.slowest_us > seen && !slowest_us.compare_exchange_weak(seen, l.slowest_us)) {
        }
        for (int b = 0; b < kBuckets; ++b) buckets[b] += l.buckets[b];
    }
    // The top of the bucket that holds the 99th percentile.
    double p99_ms() const {
        const long total = calls.load();
        long seen = 0;
        for (int b = 0; b < kBuckets; ++b) {
            seen += buckets[b].load();
            if (seen * 100 >= total * 99) return bucket_top_ms(b);
        }
        return 0;
    }
};

struct Figures {
    Kind reads, writes, renames;
};

Figures *shared_figures() {
    void *p =
        mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) Figures{};
}

// The read rate of each crowd alone, from the runs of the readers alone (which run first).
std::map<long, double> &alone_rate() {
    static std::map<long, double> rates;
    return rates;
}

// The same runs with the protocol before readers and writers took turns (a waiting writer held
// every new reader back for as long as it waited; a rename only tried its new name's locks), 15 s
// each on the 15-core build machine: what each run's figures are set against.
struct Before {
    long readers, writers, renamers;
    double read_share, reads_p99_ms, writes_p99_ms, renames_p99_ms;
    long lock_timeouts;
};
constexpr Before kBefore[] = {
    {64, 4, 0, 0.001, 3162.3, 1.6, 0, 0},  {64, 8, 0, 0.001, 3162.3, 15.8, 0, 0},
    {32, 1, 0, 0.008, 251.2, 0.2, 0, 0},   {32, 0, 1, 1.147, 5.0, 0, 12589.3, 1},
    {64, 0, 1, 1.226, 5.0, 0, 10000.0, 1},
};

// " before: ... now/before: ..." for the run, when it has figures from before.
std::string against_before(long readers, long writers, long renamers, double share,
                           const Figures &f) {
    for (const Before &b : kBefore) {
        if (b.readers != readers || b.writers != writers || b.renamers != renamers) continue;
        char text[400];
        const Kind &other = writers ? f.writes : f.renames;
        const double other_before = writers ? b.writes_p99_ms : b.renames_p99_ms;
        std::snprintf(text, sizeof text,
                      "\n  before: read_share=%.3f reads_p99_ms=%.1f %s_p99_ms=%.1f "
                      "lock_timeouts=%ld; now/before: read_share x%.1f reads_p99 x%.3f %s_p99 "
                      "x%.3f",
                      b.read_share, b.reads_p99_ms, writers ? "writes" : "renames", other_before,
                      b.lock_timeouts, share / b.read_share, f.reads.p99_ms() / b.reads_p99_ms,
                      writers ? "writes" : "renames", other.p99_ms() / other_before);
        return text;
    }
    return "";
}

enum class Role { reader, writer, renamer };

void run_role(Role role, Kind &kind, const char *prefix, int seed, int64_t deadline_us) {
    Kind::Local local;
    bool at_a = true;  // the renamer's pair: under "a", or under the crowd's name
    for (uint32_t k = static_cast<uint32_t>(seed) * 1000000u; now_us() < deadline_us; ++k) {
        DLIBCErrSetEx(0, nullptr, 0);
        const int64_t start = now_us();
        int result;
        switch (role) {
            case Role::reader: {
                RETENTION_POLICY policy;
                result = DRAVRETENTIONGetPolicyInfo(prefix, "b", &policy);
                break;
            }
            case Role::writer: {
                const RETENTION_POLICY policy = {
                    .policyType = 1, .hourlyRetainNum = k, .dailyRetainNum = 3};
                result = DRAVRETENTIONSetPolicyInfo(prefix, "b", &policy);
                break;
            }
            default:
                // Onto the crowd's name and back again.
                result = at_a ? DRAVRETENTIONRenamePolicy(prefix, "a", "b")
                              : DRAVRETENTIONRenamePolicy(prefix, "b", "a");
                if (result == 0) at_a = !at_a;
                break;
        }
        local.note(now_us() - start, result);
    }
    kind.add(local);
}

// One run: readers, writers and renamers call at once on the pair (prefix, "b") for the set
// time.
void run(benchmark::State &state, const char *what, long readers, long writers, long renamers) {
    const long seconds = setting("DRAV_FAIRNESS_SECONDS", 2);
    Figures *f = shared_figures();
    const std::string prefix = std::string(what) + std::to_string(readers) + "-" +
                               std::to_string(writers) + "-" + std::to_string(renamers);
    for (auto _ : state) {
        const RETENTION_POLICY first = {.policyType = 1, .dailyRetainNum = 3};
        if (DRAVRETENTIONSetPolicyInfo(prefix.c_str(), renamers ? "a" : "b", &first) != 0)
            state.SkipWithError("the first write failed");
        int go[2];
        if (pipe(go) != 0) std::abort();
        std::vector<pid_t> children;
        const long all = readers + writers + renamers;
        int64_t *deadline = static_cast<int64_t *>(mmap(
            nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        for (long i = 0; i < all; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                char byte;
                (void)!read(go[0], &byte, 1);  // all start when the pipe closes
                const Role role = i < readers             ? Role::reader
                                  : i < readers + writers ? Role::writer
                                                          : Role::renamer;
                Kind &kind = role == Role::reader   ? f->reads
                             : role == Role::writer ? f->writes
                                                    : f->renames;
                run_role(role, kind, prefix.c_str(), static_cast<int>(i + 1), *deadline);
                _exit(0);
            }
            children.push_back(pid);
        }
        *deadline = now_us() + seconds * 1000000;
        close(go[0]);
        close(go[1]);
        for (pid_t pid : children) {
            int status;
            while (waitpid(pid, &status, 0) < 0) {
            }
        }
        munmap(deadline, sizeof(int64_t));
    }
    const double rate = static_cast<double>(f->reads.calls.load()) / static_cast<double>(seconds);
    if (writers == 0 && renamers == 0) alone_rate()[readers] = rate;
    state.counters["reads_per_s"] = rate;
    std::string line = std::string(what) + " readers=" + std::to_string(readers) +
                       " writers=" + std::to_string(writers) +
                       " renamers=" + std::to_string(renamers) +
                       " seconds=" + std::to_string(seconds);
    char part[200];
    if ((writers || renamers) && alone_rate().count(readers)) {
        const double share = rate / alone_rate()[readers];
        state.counters["read_share"] = share;
        std::snprintf(part, sizeof part, " read_share=%.3f", share);
        line += part;
    }
    long refused = 0, failed = 0;
    for (auto [name, kind] : {std::pair<const char *, const Kind *>{"reads", &f->reads},
                              {"writes", &f->writes},
                              {"renames", &f->renames}}) {
        if (kind->calls.load() == 0) continue;
        const std::string n = name;
        state.counters[n] = static_cast<double>(kind->calls.load());
        state.counters[n + "_p99_ms"] = kind->p99_ms();
        state.counters[n + "_slowest_ms"] = static_cast<double>(kind->slowest_us.load()) / 1000.0;
        std::snprintf(part, sizeof part, " %s=%ld %s_p99_ms=%.1f %s_slowest_ms=%.1f", name,
                      kind->calls.load(), name, kind->p99_ms(), name,
                      static_cast<double>(kind->slowest_us.load()) / 1000.0);
        line += part;
        refused += kind->refused.load();
        failed += kind->failed.load();
    }
    state.counters["lock_timeouts"] = static_cast<double>(refused);
    std::snprintf(part, sizeof part, " lock_timeouts=%ld other_failures=%ld", refused, failed);
    line += part;
    if ((writers || renamers) && alone_rate().count(readers))
        line += against_before(readers, writers, renamers, rate / alone_rate()[readers], *f);
    // Printed also when the run is marked as failed, which hides the counters.
    std::fprintf(stderr, "%s\n", line.c_str());
    if (refused != 0 || failed != 0) state.SkipWithError("a call timed out on a lock or failed");
    munmap(f, sizeof(Figures));
}

void BM_ReadersAlone(benchmark::State &state) {
    run(state, "alone", state.range(0), 0, 0);
}
void BM_ReadersAndWriters(benchmark::State &state) {
    run(state, "mixed", state.range(0), state.range(1), 0);
}
void BM_RenameOntoReadName(benchmark::State &state) {
    run(state, "rename", state.range(0), 0, 1);
}

BENCHMARK(BM_ReadersAlone)
    ->ArgNames({"readers"})
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadersAndWriters)
    ->ArgNames({"readers", "writers"})
    ->Args({64, 4})
    ->Args({64, 8})
    ->Args({32, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RenameOntoReadName)
    ->ArgNames({"readers"})
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    drav::test::enter_sandbox();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
