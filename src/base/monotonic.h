// The clock of the library's waits and bounds: monotonic, so that a change of the wall clock
// neither ends a wait early nor stretches it.
#pragma once

#include <cstdint>
#include <ctime>

namespace dravretention {

inline int64_t monotonic_ms() noexcept {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace dravretention
