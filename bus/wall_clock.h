// The scheduler's clock: calendar time in whole seconds, as time() gives it.
// A seam, so that tests can move the clock without touching the machine's.
#pragma once

#include <ctime>

namespace zv {

using WallClock = time_t (*)();

inline time_t ReadWallClock() { return std::time(nullptr); }

}  // namespace zv
