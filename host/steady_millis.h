// The clock for the load and open timings: steady, so a jump of the wall
// clock (which the core itself announces) never shows as a negative or huge
// duration. Milliseconds since an arbitrary start; only differences mean
// anything. Any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace zv {

inline int64_t SteadyMillis() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

}  // namespace zv
