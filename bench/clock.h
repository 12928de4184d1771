// The one clock of the benchmark: CLOCK_MONOTONIC in nanoseconds, the clock
// the bench plugins stamp and read, so times from both sides compare.
#pragma once

#include <cstdint>

#include "plugins/bench_control.h"

namespace zv::bench {

inline int64_t NowNs() { return bench_now_ns(); }

// Sleeps until the absolute CLOCK_MONOTONIC time deadline (nanoseconds).
void SleepUntilNs(int64_t deadline);
void SleepForNs(int64_t duration);

inline constexpr int64_t kNsPerUs = 1000;
inline constexpr int64_t kNsPerMs = 1000 * 1000;
inline constexpr int64_t kNsPerSecond = 1000 * 1000 * 1000;

}  // namespace zv::bench
