// The store under contention between processes: renames in opposite directions between two
// names, sixteen processes mixing writes, reads, renames and removes on three names, and one
// writer among a crowd of reader processes on one pair. The figures that matter are the slowest
// call and the lock timeouts, reported as counters. Runs inside the sandbox.
// DRAV_CONTENTION_ROUNDS (default 50), DRAV_CONTENTION_SECONDS (default 2) and
// DRAV_CONTENTION_READERS (default 32) set the amount of work:
//   DRAV_CONTENTION_SECONDS=30 bench_store_contention --benchmark_filter=WriterAmongReaders
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dravretention.h"
#include "sandbox.h"

namespace {

// Reads a positive whole number from the environment. An unset variable, text without leading
// digits, zero and a negative value end up as the fallback, since atol gives 0 when it finds no
// number: "abc" gives the fallback, "30" gives 30.
long setting(const char *name, long fallback) {
    const char *value = std::getenv(name);
    const long parsed = value ? std::atol(value) : 0;
    return parsed > 0 ? parsed : fallback;
}

// Microseconds on the monotonic clock, which is not moved by changes to the wall clock and reads
// the same in each process. A deadline computed in the parent therefore holds in its forked
// children.
int64_t now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Figures shared by the processes of one run.
struct Figures {
    std::atomic<long> calls;
    std::atomic<long> slowest_us;
    std::atomic<long> over_1s;
    std::atomic<long> lock_timeouts;
    std::atomic<long> other_failures;  // besides a rename or remove of what is not there
    // A plain array, not a std::string, because a string's heap block would be private to the
    // process that wrote it, while these bytes lie in the shared mapping itself.
    char first_failure[160];

    // Counts the failure and keeps the text of the first one. The increment returns the old value,
    // so just one process sees 0 and writes the buffer. Call it straight after the failing
    // operation, before anything overwrites the DLIBC error or errno.
    void failed(const char *what, int result) {
        if (other_failures++ == 0)
            std::snprintf(first_failure, sizeof first_failure, "%s: %d, error 0x%x, errno %d", what,
                          result, static_cast<unsigned>(DLIBCErrGet()), errno);
    }

    // Records one call's duration and raises the shared maximum without a lock. When the exchange
    // fails, it reloads seen: with took_us 500 and seen 300, if another process stores 700 first,
    // seen becomes 700 and the loop ends without lowering the maximum.
    void note(int64_t took_us) {
        ++calls;
        if (took_us > 1000000) ++over_1s;
        long seen = slowest_us.load();
        while (took_us > seen && !slowest_us.compare_exchange_weak(seen, took_us)) {
        }
    }
};

// Must be called before fork: the children inherit the shared mapping, so their counts reach the
// parent. The placement new starts the counters at zero, and the caller unmaps the block.
Figures *shared_figures() {
    void *p =
        mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) Figures{};
}

// Retries waitpid when it fails, for example when a signal interrupts it. The exit status is not
// looked at, as the children leave their results in Figures.
void wait_all(const std::vector<pid_t> &children) {
    for (pid_t pid : children) {
        int status;
        while (waitpid(pid, &status, 0) < 0) {
        }
    }
}

// Call it after wait_all, when no child is still changing the counts.
void report(benchmark::State &state, const char *what, const Figures &f) {
    state.counters["calls"] = static_cast<double>(f.calls.load());
    state.counters["slowest_ms"] = static_cast<double>(f.slowest_us.load()) / 1000.0;
    state.counters["over_1s"] = static_cast<double>(f.over_1s.load());
    state.counters["lock_timeouts"] = static_cast<double>(f.lock_timeouts.load());
    state.counters["other_failures"] = static_cast<double>(f.other_failures.load());
    // Printed also when the run is marked as failed, which hides the counters.
    std::fprintf(stderr,
                 "%s: calls=%ld slowest_ms=%.1f over_1s=%ld lock_timeouts=%ld "
                 "other_failures=%ld %s\n",
                 what, f.calls.load(), static_cast<double>(f.slowest_us.load()) / 1000.0,
                 f.over_1s.load(), f.lock_timeouts.load(), f.other_failures.load(),
                 f.other_failures.load() ? f.first_failure : "");
    // Comes after the printing and judges only the Figures passed in: one lock timeout or one
    // other failure marks the whole run as failed.
    if (f.lock_timeouts.load() != 0 || f.other_failures.load() != 0)
        state.SkipWithError("a call timed out on a lock or failed");
}

// The error is cleared first so that a busy code seen afterwards belongs to this rename. Other
// failures are not counted, because the opposite rename decides whether the source name exists: if
// b -> a goes first, there is no b to move yet.
void timed_rename(Figures &f, const char *from, const char *to) {
    DLIBCErrSetEx(0, nullptr, 0);
    const int64_t start = now_us();
    const int result = DRAVRETENTIONRenamePolicy("r", from, to);
    f.note(now_us() - start);
    if (result != 0 && DLIBCErrGet() == CORE_ERR_BUSY) ++f.lock_timeouts;
}

// Rounds of two renames started together, a -> b and b -> a, on a pair stored under a.
void BM_OppositeRenames(benchmark::State &state) {
    const long rounds = setting("DRAV_CONTENTION_ROUNDS", 50);
    Figures *f = shared_figures();
    for (auto _ : state) {
        for (long round = 0; round < rounds; ++round) {
            // The previous round may have left the pair under b. Its result is ignored, since b
            // may just as well be absent.
            DRAVRETENTIONRemovePolicy("r", "b");
            const RETENTION_POLICY policy = {.policyType = 1, .dailyRetainNum = 3};
            const int stored = DRAVRETENTIONSetPolicyInfo("r", "a", &policy);
            if (stored != 0) f->failed("set", stored);
            // The pipe is a starting gate: nothing is written to it, and a child's read returns
            // only at end of file, once no process holds the write end.
            int go[2];
            if (pipe(go) != 0) std::abort();
            std::vector<pid_t> children;
            for (int side = 0; side < 2; ++side) {
                const pid_t pid = fork();
                if (pid == 0) {
                    // Each child drops its inherited write end; otherwise its own copy would keep
                    // the read from ever reaching end of file.
                    close(go[1]);
                    char byte;
                    (void)!read(go[0], &byte, 1);
                    timed_rename(*f, side == 0 ? "a" : "b", side == 0 ? "b" : "a");
                    // _exit skips the exit handlers and stdio buffers copied from the parent,
                    // which would otherwise run or be flushed a second time.
                    _exit(0);
                }
                children.push_back(pid);
            }
            close(go[0]);
            close(go[1]);  // both start at once
            wait_all(children);
        }
    }
    report(state, "opposite_renames", *f);
    munmap(f, sizeof(Figures));
}
// One iteration, because the loop inside sets the amount of work. Real time, because the work
// happens in the children while the parent mostly waits.
BENCHMARK(BM_OppositeRenames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Draws 0 to 99 per step: 30% policy writes, 15% timezone writes, 25% policy reads, 20% timezone
// reads, 5% renames and 5% removes. A draw of 72, for instance, reads a timezone.
void mix(Figures &f, unsigned seed, int64_t deadline_us) {
    const char *names[] = {"a", "b", "c"};
    std::mt19937 random(seed);
    // Spaces the processes a million apart, so that they write different hourly counts: seed 3
    // starts with 3000001.
    uint32_t k = seed * 1000000u;
    while (now_us() < deadline_us) {
        const auto what = static_cast<unsigned>(random() % 100);
        const char *name = names[random() % 3];
        DLIBCErrSetEx(0, nullptr, 0);
        const int64_t start = now_us();
        int result;
        bool may_fail = false;  // a rename or remove of a directory that is not (or is) there
        if (what < 30) {
            const RETENTION_POLICY policy = {
                .policyType = 1, .hourlyRetainNum = ++k, .dailyRetainNum = 3};
            result = DRAVRETENTIONSetPolicyInfo("m", name, &policy);
        } else if (what < 45) {
            // Cycles through UTC0 to UTC11: k = 1000001 gives UTC5. The temporary string lives
            // until the call returns.
            result = DRAVRETENTIONSetPolicyTimezone("m", name,
                                                    ("UTC" + std::to_string(++k % 12)).c_str());
        } else if (what < 70) {
            RETENTION_POLICY policy;
            // Only -1 counts as a failed read; other results become 0, as the names come and go
            // under the other processes.
            result = DRAVRETENTIONGetPolicyInfo("m", name, &policy) == -1 ? -1 : 0;
        } else if (what < 90) {
            char zone[RETENTION_TZ_BUF_SIZE];
            result = DRAVRETENTIONGetPolicyTimezone("m", name, zone) == -1 ? -1 : 0;
        } else if (what < 95) {
            result = DRAVRETENTIONRenamePolicy("m", name, names[random() % 3]);
            may_fail = true;
        } else {
            result = DRAVRETENTIONRemovePolicy("m", name);
            may_fail = true;
        }
        f.note(now_us() - start);
        if (result == 0) continue;
        // A lock timeout counts for every operation, even one that may fail for other reasons.
        // Draws from 90 up set may_fail, so the label below needs to tell only writes from reads.
        if (DLIBCErrGet() == CORE_ERR_BUSY)
            ++f.lock_timeouts;
        else if (!may_fail)
            f.failed(what < 45 ? "write" : "read", result);
    }
}

// Sixteen processes, each picking operations and names at random until the time is up.
void BM_SixteenProcessesMixed(benchmark::State &state) {
    const long seconds = setting("DRAV_CONTENTION_SECONDS", 2);
    Figures *f = shared_figures();
    for (auto _ : state) {
        const int64_t deadline = now_us() + seconds * 1000000;
        std::vector<pid_t> children;
        for (unsigned i = 0; i < 16; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Fixed seeds 1 to 16 repeat each process's sequence of draws between runs; how
                // the processes interleave still varies.
                mix(*f, i + 1, deadline);
                _exit(0);
            }
            children.push_back(pid);
        }
        wait_all(children);
    }
    state.counters["seconds"] = static_cast<double>(seconds);
    report(state, "sixteen_processes_mixed", *f);
    munmap(f, sizeof(Figures));
}
BENCHMARK(BM_SixteenProcessesMixed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One writer process among reader processes in tight loops on the same pair, for the set
// time: every write must be granted (lock_timeouts 0), and slowest_ms is the slowest write.
// The readers' figures are reported apart (reads, slowest_read_ms).
void BM_WriterAmongReaders(benchmark::State &state) {
    const long seconds = setting("DRAV_CONTENTION_SECONDS", 2);
    const long readers = setting("DRAV_CONTENTION_READERS", 32);
    Figures *writes = shared_figures();
    Figures *reads = shared_figures();
    for (auto _ : state) {
        const RETENTION_POLICY first = {.policyType = 1, .dailyRetainNum = 3};
        // Stored before any reader starts, because a reader counts every nonzero result as a
        // timeout or a failure.
        if (DRAVRETENTIONSetPolicyInfo("w", "n", &first) != 0) writes->failed("first write", -1);
        const int64_t deadline = now_us() + seconds * 1000000;
        std::vector<pid_t> children;
        for (long i = 0; i < readers; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                while (now_us() < deadline) {
                    RETENTION_POLICY policy;
                    DLIBCErrSetEx(0, nullptr, 0);
                    const int64_t start = now_us();
                    const int result = DRAVRETENTIONGetPolicyInfo("w", "n", &policy);
                    reads->note(now_us() - start);
                    if (result == 0) continue;
                    if (DLIBCErrGet() == CORE_ERR_BUSY)
                        ++reads->lock_timeouts;
                    else
                        reads->failed("read", result);
                }
                _exit(0);
            }
            children.push_back(pid);
        }
        const pid_t writer = fork();
        if (writer == 0) {
            // Taken out of the writer's share of the time, as the deadline was set before the
            // forks.
            usleep(100 * 1000);  // the readers are under way
            for (uint32_t k = 1; now_us() < deadline; ++k) {
                const RETENTION_POLICY policy = {
                    .policyType = 1, .hourlyRetainNum = k, .dailyRetainNum = 3};
                DLIBCErrSetEx(0, nullptr, 0);
                const int64_t start = now_us();
                const int result = DRAVRETENTIONSetPolicyInfo("w", "n", &policy);
                writes->note(now_us() - start);
                if (result != 0 && DLIBCErrGet() == CORE_ERR_BUSY)
                    ++writes->lock_timeouts;
                else if (result != 0)
                    writes->failed("write", result);
                // Outside the timed part. With the default 2 seconds, the two pauses leave room
                // for at most about 190 writes.
                usleep(10 * 1000);
            }
            _exit(0);
        }
        children.push_back(writer);
        wait_all(children);
    }
    state.counters["seconds"] = static_cast<double>(seconds);
    state.counters["readers"] = static_cast<double>(readers);
    state.counters["reads"] = static_cast<double>(reads->calls.load());
    state.counters["slowest_read_ms"] = static_cast<double>(reads->slowest_us.load()) / 1000.0;
    state.counters["read_timeouts"] = static_cast<double>(reads->lock_timeouts.load());
    // Only the writes decide whether the run is marked as failed; timeouts of reads show up just
    // in read_timeouts.
    report(state, "writer_among_readers (writes)", *writes);
    munmap(writes, sizeof(Figures));
    munmap(reads, sizeof(Figures));
}
BENCHMARK(BM_WriterAmongReaders)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    // Comes before the benchmarks touch the store or fork their children.
    drav::test::enter_sandbox();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
