// Fuzz target: the retention decision over any targets, policy, zone and extra drop.
// Checks, on every input: the sort puts the targets oldest first and keeps equal times in
// their listing order; a locked target is always retained; the verdict (or the failure) is
// that of both reference models (the engine's former rules, and one written from the rules
// alone); the public plan of the unsorted listing gives the engine's words and leaves the
// listing as it was; the caller's TZ is as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reference_plain_retention.h"
#include "reference_retention.h"
#include "retention_engine.h"
#include "retention_sort.h"
#include "sandbox.h"
#include "zone_environment.h"

namespace {

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// Zones that exercise daylight-saving changes both ways and odd offsets; an input may also
// bring its own POSIX string.
const char *const kZones[] = {
    "",
    "UTC0",
    "EST5EDT,M3.2.0,M11.1.0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "<+0545>-5:45",
    "IST-5:30",
    "AAA3BBB,J60/1,J300/1",
    "Europe/Berlin",
    "America/Sao_Paulo",
    "Australia/Lord_Howe",
};

std::string pick_zone(FuzzedDataProvider &in) {
    uint8_t choice = in.ConsumeIntegral<uint8_t>();
    constexpr size_t kCount = sizeof(kZones) / sizeof(kZones[0]);
    if (choice < 0xf0) return kZones[choice % kCount];
    // A zone of the input's own, kept to POSIX-looking text: no path that glibc would open.
    std::string zone = in.ConsumeRandomLengthString(40);
    for (char &c : zone)  // (strchr finds a NUL too: it must not pass)
        if (c == '\0' ||
            !std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789,.:+-<>",
                         c))
            c = 'A';
    if (!zone.empty() && zone[0] == ':') zone[0] = 'A';
    return zone;
}

uint64_t pick_time(FuzzedDataProvider &in, uint64_t base) {
    // Steps of the periods and of the newest-hour edge, so that boundaries come up often.
    static const uint64_t kUnits[] = {1, 60, 1800, 3599, 3600, 3601, 86400, 604800, 2629746};
    switch (in.ConsumeIntegralInRange<int>(0, 31)) {
        case 0:  // anything at all, beyond 2^31 included (the period rules then fail)
            return in.ConsumeIntegral<uint64_t>();
        case 1:  // near the end of the 32-bit range
            return 2147483647u - in.ConsumeIntegralInRange<uint64_t>(0, 400000);
        case 2:  // same second as the base
            return base;
        case 3:
        case 4: {  // a whole number of steps from the base, give or take a second
            uint64_t unit = kUnits[in.ConsumeIntegralInRange<size_t>(0, 8)];
            uint64_t steps = in.ConsumeIntegralInRange<uint64_t>(0, 60);
            int jitter = in.ConsumeIntegralInRange<int>(-1, 1);
            return base + steps * unit + static_cast<uint64_t>(static_cast<int64_t>(jitter));
        }
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12: {
            uint64_t unit = kUnits[in.ConsumeIntegralInRange<size_t>(0, 8)];
            uint64_t steps = in.ConsumeIntegralInRange<uint64_t>(0, 60);
            return base + steps * unit;
        }
        default:  // within some years of the base, at hour, day and week scale
            return base + in.ConsumeIntegralInRange<uint64_t>(0, 400u * 86400u);
    }
}

void check_tz(bool caller_tz) {
    const char *tz_after = getenv("TZ");
    if (caller_tz ? (!tz_after || std::strcmp(tz_after, "PST8PDT,M3.2.0,M11.1.0") != 0)
                  : tz_after != nullptr)
        finding("the caller's TZ was not restored");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    drav::test::enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    RETENTION_POLICY policy;
    policy.policyType = in.ConsumeIntegral<int32_t>();
    if (in.ConsumeBool()) policy.policyType &= 0x1f;  // mostly the bits that have a meaning
    if (policy.policyType == 0) policy.policyType = RETENTION_TYPE_PERIODIC;  // the run stops at 0
    uint32_t *counts[] = {&policy.hourlyRetainNum, &policy.dailyRetainNum,
                          &policy.weeklyRetainNum, &policy.monthlyRetainNum,
                          &policy.yearlyRetainNum, &policy.recentlyRetainNum};
    for (uint32_t *count : counts) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                *count = in.ConsumeIntegral<uint32_t>();
                break;
            case 1:
            case 2:
                *count = 0;
                break;
            default:
                *count = in.ConsumeIntegralInRange<uint32_t>(1, 12);
        }
    }
    int32_t extra_drop = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>()
                                          : in.ConsumeIntegralInRange<int32_t>(-2, 20);
    std::string zone = pick_zone(in);
    uint64_t base = in.ConsumeIntegralInRange<uint64_t>(0, 2147483647u);

    std::vector<RETENTION_TARGET> targets(in.ConsumeIntegralInRange<size_t>(0, 80));
    for (size_t i = 0; i < targets.size(); ++i) {
        RETENTION_TARGET &t = targets[i];
        std::memset(&t, 0, sizeof t);
        std::snprintf(t.id, sizeof t.id, "t%zu", i);
        t.time = pick_time(in, base);
        t.user_lock = in.ConsumeIntegralInRange<int32_t>(0, 3) == 1 ? 1 : 0;
        t.app_lock = in.ConsumeIntegralInRange<int32_t>(-1, 2);
        t.caller_data = i;
    }

    // The caller's own TZ, sometimes set and sometimes not, must come back unchanged.
    bool caller_tz = (size & 1) != 0;
    if (caller_tz)
        setenv("TZ", "PST8PDT,M3.2.0,M11.1.0", 1);
    else
        unsetenv("TZ");
    dravretention::reread_zone_environment();  // the plan's caller's zone is TZ as read

    drav::reference::Verdict expected = drav::reference::decide(policy, zone, extra_drop, targets);
    drav::reference::plain::Verdict plain =
        drav::reference::plain::decide(policy, zone, extra_drop, targets);
    if (std::getenv("DRAV_FUZZ_EXPLAIN")) {  // triage: run one input and see the case
        std::fprintf(stderr, "policy %d %u %u %u %u %u %u drop %d zone '%s'\n", policy.policyType,
                     policy.hourlyRetainNum, policy.dailyRetainNum, policy.weeklyRetainNum,
                     policy.monthlyRetainNum, policy.yearlyRetainNum, policy.recentlyRetainNum,
                     extra_drop, zone.c_str());
        std::fprintf(stderr, "ok %d %d, same order %d, %zu targets\n", expected.ok, plain.ok,
                     expected.order == plain.order, targets.size());
        for (size_t i = 0; i < targets.size() && expected.ok; ++i) {
            const RETENTION_TARGET &t = targets[expected.order[i]];
            std::fprintf(stderr, "  %zu time %llu locks %d %d  reference %d plain %d\n", i,
                         static_cast<unsigned long long>(t.time), t.user_lock, t.app_lock,
                         static_cast<int>(expected.retained[i]),
                         plain.ok ? static_cast<int>(plain.retained[i]) : -1);
        }
    }
    if (plain.ok != expected.ok || plain.order != expected.order ||
        (plain.ok && plain.retained != expected.retained))
        finding("the two references disagree");

    std::vector<RETENTION_TARGET> sorted = targets;
    dravretention::sort_targets(sorted.data(), static_cast<uint32_t>(sorted.size()));
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i].caller_data != expected.order[i])
            finding("sort is not oldest first with equal times in listing order");
    }

    const auto count = static_cast<uint32_t>(sorted.size());
    std::vector<uint32_t> reasons(count + 1, 0xdeadbeef);
    int result = dravretention::decide_retention(policy, zone.c_str(), extra_drop, sorted.data(),
                                                 count, reasons.data());
    check_tz(caller_tz);
    int engine_error = DLIBCErrGet();
    DLIBCErrSetEx(0, nullptr, 0);
    // The engine converts in a zone only as the zone check reads it: a zone the check refuses
    // (where the C library would fall back to UTC, say) fails every decision over targets.
    const bool zone_refused = !zone.empty() && DRAVRETENTIONCheckTimezone(zone.c_str()) != 0;
    DLIBCErrSetEx(0, nullptr, 0);
    if (zone_refused) {
        if (count != 0 && result != -1)
            finding("the engine uses a zone that the zone check refuses");
    } else if ((result == 0) != expected.ok) {
        finding("success or failure differs from the reference");
    }

    // The public plan of the unsorted listing: the same result, the same words by the
    // caller's index, the listing untouched.
    std::vector<RETENTION_TARGET> listed = targets;
    std::vector<uint32_t> planned(count + 1, 0xdeadbeef);
    int plan_result = DRAVRETENTIONPlanTargets(&policy, zone.c_str(), extra_drop, listed.data(),
                                               count, planned.data());
    check_tz(caller_tz);
    // The plan, as a run, uses only a zone that the zone check accepts.
    if (zone_refused) {
        if (plan_result != -1 || DLIBCErrGet() != CORE_ERR_BAD_ARGUMENT)
            finding("the plan uses a zone that the zone check refuses");
        for (uint32_t i = 0; i < count; ++i)
            if (planned[i] != 0xdeadbeef) finding("a refused plan wrote its words");
        DLIBCErrSetEx(0, nullptr, 0);
        return 0;
    }
    if (plan_result != result) finding("the plan's result differs from the engine's");
    if (count != 0 &&
        std::memcmp(listed.data(), targets.data(), count * sizeof(RETENTION_TARGET)) != 0)
        finding("the plan moved the caller's targets");
    if (planned[count] != 0xdeadbeef) finding("the plan wrote past the count");
    if (result != 0) {
        if (engine_error == 0 || DLIBCErrGet() != engine_error)
            finding("failure without the engine's error code");
        for (uint32_t i = 0; i < count; ++i)
            if (planned[i] != 0xdeadbeef) finding("a failed plan wrote its words");
        DLIBCErrSetEx(0, nullptr, 0);
        return 0;
    }
    for (size_t i = 0; i < sorted.size(); ++i) {
        bool retained = reasons[i] != 0;
        bool locked = sorted[i].user_lock == 1 || sorted[i].app_lock == 1;
        if (locked && !retained) finding("a locked target is reported");
        if (retained != expected.retained[i]) finding("verdict differs from the reference");
        if (reasons[i] & ~0x1ffu) finding("a reason word holds an unknown bit");
        if (planned[sorted[i].caller_data] != reasons[i])
            finding("the plan's words differ from the engine's");
    }
    if (reasons[sorted.size()] != 0xdeadbeef) finding("reasons written past the count");
    return 0;
}
