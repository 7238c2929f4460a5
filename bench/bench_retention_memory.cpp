// Extra memory of a retention run beyond the caller's target array: the peak resident set of a
// child process (VmHWM) after the array is built, against the peak while the run decides. The
// listing function hands over the array itself, so nothing but the run's own scratch counts.
// Beside the run: the floor (qsort plus one localtime_r per target) and the straightforward
// rules of the tests' reference. Runs inside the sandbox: it stores two policies.
//   drav-sandbox bench_retention_memory [targets]
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "dravretention.h"
#include "reference_retention.h"
#include "sandbox.h"

namespace {

constexpr const char *kPrefix = "bench";
constexpr const char *kZone = "EST5EDT,M3.2.0,M11.1.0";
const RETENTION_POLICY kPolicy = {5, 24, 7, 4, 12, 2, 10};

// Peak resident set of this process, in KiB.
long peak_kib() {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kib;
}

// The same shape of listing as the run benchmark: one target every 4 to 10 minutes from 2009,
// every 97th locked, shuffled; built straight into a malloc'ed block with every page touched.
RETENTION_TARGET *build_listing(uint32_t count) {
    auto *targets = static_cast<RETENTION_TARGET *>(std::calloc(count, sizeof(RETENTION_TARGET)));
    if (targets == nullptr) return nullptr;
    std::mt19937_64 random(count);
    uint64_t time = 1230768000;
    for (uint32_t i = 0; i < count; ++i) {
        time += 240 + random() % 361;
        std::snprintf(targets[i].id, sizeof targets[i].id, "pool/fs@auto-%u", i);
        targets[i].time = time;
        targets[i].user_lock = i % 97 == 0 ? 1 : 0;
        targets[i].caller_data = i;
    }
    for (uint32_t i = count; i > 1; --i) {
        uint32_t j = static_cast<uint32_t>(random() % i);
        std::swap(targets[i - 1], targets[j]);
    }
    return targets;
}

RETENTION_TARGET *handed = nullptr;
uint32_t handed_count = 0;

int hand_over(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *) {
    *targets = handed;
    *count = handed_count;
    handed = nullptr;
    return 0;
}

int by_time(const void *a, const void *b) {
    uint64_t ta = static_cast<const RETENTION_TARGET *>(a)->time;
    uint64_t tb = static_cast<const RETENTION_TARGET *>(b)->time;
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

enum class Mode { run, floor, straightforward };

// In a child: builds the array, runs mode on it, prints the peak before and after.
void measure(Mode mode, bool dst, uint32_t count) {
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
        return;
    }
    if (dst)
        setenv("TZ", kZone, 1);
    else
        unsetenv("TZ");
    tzset();
    RETENTION_TARGET *targets = build_listing(count);
    if (targets == nullptr) std::_Exit(1);
    long before = peak_kib();
    int result = 0;
    const char *name = "run";
    switch (mode) {
        case Mode::run:
            unsetenv("TZ");  // the pair's zone comes from the store
            handed = targets;
            handed_count = count;
            result = DRAVRETENTIONRunPolicy(kPrefix, dst ? "dst" : "nozone", hand_over, nullptr,
                                            nullptr);
            break;
        case Mode::floor: {
            name = "floor";
            std::qsort(targets, count, sizeof(RETENTION_TARGET), by_time);
            long hours = 0;
            for (uint32_t i = 0; i < count; ++i) {
                time_t t = static_cast<time_t>(targets[i].time);
                struct tm tm;
                localtime_r(&t, &tm);
                hours += tm.tm_hour;
            }
            result = hours < 0 ? -1 : 0;
            std::free(targets);
            break;
        }
        case Mode::straightforward: {
            name = "straightforward";
            drav::reference::sort_targets(targets, count);
            std::vector<uint32_t> marks(count);
            result = drav::reference::decide_retention(kPolicy, "", 0, targets, count, marks.data(),
                                                       nullptr);
            std::free(targets);
            break;
        }
    }
    long after = peak_kib();
    double array_mib = count * sizeof(RETENTION_TARGET) / 1048576.0;
    double extra_mib = static_cast<double>(after - before) / 1024.0;
    std::printf(
        "%-16s dst:%d targets:%-8u array %7.1f MiB  extra peak %7.1f MiB  (%.3f of the array)%s\n",
        name, dst ? 1 : 0, count, array_mib, extra_mib, extra_mib / array_mib,
        result == 0 ? "" : "  FAILED");
    std::fflush(stdout);
    std::_Exit(result == 0 ? 0 : 1);
}

}  // namespace

int main(int argc, char **argv) {
    drav::test::enter_sandbox();
    setlogmask(LOG_UPTO(LOG_INFO));
    uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    if (DRAVRETENTIONSetPolicyInfo(kPrefix, "dst", &kPolicy) != 0 ||
        DRAVRETENTIONSetPolicyTimezone(kPrefix, "dst", kZone) != 0 ||
        DRAVRETENTIONSetPolicyInfo(kPrefix, "nozone", &kPolicy) != 0) {
        std::fprintf(stderr, "cannot store the benchmark policies\n");
        return 1;
    }
    for (bool dst : {true, false}) {
        measure(Mode::run, dst, count);
        measure(Mode::floor, dst, count);
    }
    // Its stable sort of the records takes a buffer as large as the array.
    if (std::getenv("DRAV_BENCH_STRAIGHTFORWARD") != nullptr)
        measure(Mode::straightforward, true, count);
    return 0;
}
