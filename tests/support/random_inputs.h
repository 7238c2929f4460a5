// Random retention inputs with fixed seeds, shared by the differential tests: policies with
// common and odd types and counts, extra drops, and listings in several shapes (dense runs
// around daylight-saving changes, sparse runs over years, duplicates, the end of the
// convertible range and beyond it) in several listing orders. Public headers only.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <vector>

#include "dravretention.h"

namespace drav::test {

class Inputs {
public:
    static constexpr uint64_t kLatest = 2147483647;

    explicit Inputs(uint64_t seed) : random_(seed) {}

    uint64_t below(uint64_t n) { return n == 0 ? 0 : random_() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }

    uint32_t retain_count() {
        static const uint32_t counts[] = {0, 0, 1, 2, 3, 5, 8, 24, 100, 4294967295u};
        return chance(85) ? counts[below(std::size(counts))] : static_cast<uint32_t>(random_());
    }

    RETENTION_POLICY policy() {
        static const int32_t types[] = {0x1, 0x1, 0x1, 0x5, 0x5, 0x4, 0x10, 0x2, 0x8, 0x3, 0x11};
        RETENTION_POLICY p{};
        p.policyType = chance(90) ? types[below(std::size(types))]
                                  : static_cast<int32_t>(random_());  // odd bits
        p.hourlyRetainNum = retain_count();
        p.dailyRetainNum = retain_count();
        p.weeklyRetainNum = retain_count();
        p.monthlyRetainNum = retain_count();
        p.yearlyRetainNum = retain_count();
        p.recentlyRetainNum = retain_count();
        return p;
    }

    int32_t extra_drop(uint32_t count) {
        switch (below(6)) {
            case 0:
                return 0;
            case 1:
                return -static_cast<int32_t>(below(5));
            case 2:
                return 1;
            case 3:
                return static_cast<int32_t>(below(count + 2));
            case 4:
                return INT32_MAX;
            default:
                return static_cast<int32_t>(below(8));
        }
    }

    // A start in a month in which daylight-saving time begins or ends in many zones.
    uint64_t near_a_change() {
        static const int months[] = {2, 3, 9, 10};  // March, April, October, November
        struct tm tm {};
        tm.tm_year = 70 + static_cast<int>(below(68));
        tm.tm_mon = months[below(4)];
        tm.tm_mday = 1 + static_cast<int>(below(28));
        return static_cast<uint64_t>(timegm(&tm));
    }

    // Targets with ids that name their listing index, in one of several shapes: dense runs
    // around daylight-saving changes, sparse runs over years, duplicates, the end of the
    // convertible range and beyond it, and times anywhere.
    std::vector<RETENTION_TARGET> targets(uint32_t count) {
        std::vector<RETENTION_TARGET> out(count);
        unsigned shape = static_cast<unsigned>(below(6));
        uint64_t step = shape == 1 ? 3600 * (1 + below(200)) : 60 * (1 + below(30));
        uint64_t time = shape == 3 ? kLatest - below(count * step + 1) : near_a_change();
        for (uint32_t i = 0; i < count; ++i) {
            RETENTION_TARGET &t = out[i];
            std::snprintf(t.id, sizeof t.id, "t%u", i);
            if (i > 0 && chance(10)) {
                t.time = out[below(i)].time;  // a duplicate of an earlier one
            } else if (shape == 4) {
                t.time = below(kLatest + 1);
            } else if (shape == 5 && chance(3)) {
                static const uint64_t far[] = {kLatest + 1, uint64_t{1} << 40, UINT64_MAX, 0};
                t.time = far[below(std::size(far))];
            } else {
                time += below(2 * step + 1);
                t.time = time;
            }
            static const int32_t locks[] = {0, 0, 0, 0, 0, 1, 2, -1};
            t.user_lock = locks[below(std::size(locks))];
            t.app_lock = locks[below(std::size(locks))];
            t.caller_data = random_();
        }
        // Listing order: as generated (mostly ascending), shuffled, or reversed.
        switch (below(3)) {
            case 0:
                break;
            case 1:
                std::shuffle(out.begin(), out.end(), random_);
                break;
            default:
                std::reverse(out.begin(), out.end());
        }
        return out;
    }

    uint32_t count(uint32_t largest) {
        if (chance(5)) return static_cast<uint32_t>(below(3));  // 0, 1 or 2
        if (chance(10)) return static_cast<uint32_t>(below(largest + 1));
        return static_cast<uint32_t>(below(largest / 8 + 1));
    }

private:
    std::mt19937_64 random_;
};

}  // namespace drav::test
