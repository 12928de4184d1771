// Timing the plugin calls that one thread makes one after another (the
// delivery thread's Write and IOCTL calls), for one read of the steady
// clock per call: the end of one call is the start of the next. Restart it
// whenever the thread has waited, so that no wait ever counts to a call;
// the core's own work between two calls (a few hundred nanoseconds: the
// next record, matching, blocks) counts to the later call.
//
// It also says which ten-second period of the steady clock the last call
// ended in, for the slowest call of each period (call_times.h).
//
// One thread's own; not synchronised. In a build without statistics Lap
// reads no clock and returns 0.
#pragma once

#include <chrono>
#include <cstdint>

#include "bus/tally.h"
#include "zizuvavizav_plugin.h"

namespace zv {

using SteadyClock = std::chrono::steady_clock;

// A period of PLUGIN_STATISTICS_PERIOD_MILLIS on the steady clock, counted
// from the clock's epoch, with what the per-plugin slots need of it.
struct CallPeriod {
    uint64_t number = 0;
    unsigned slot = 0;  // number % PLUGIN_STATISTICS_PERIODS
    SteadyClock::time_point end{};
};

CallPeriod PeriodAt(SteadyClock::time_point when) noexcept;

class CallClock {
public:
    void Restart(SteadyClock::time_point now) noexcept { last_ = now; }

    // Nanoseconds since the previous Lap or Restart.
    uint64_t Lap() noexcept {
        if constexpr (!kStatistics) return 0;
        const SteadyClock::time_point now = SteadyClock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count();
        last_ = now;
        if (now >= period_.end) period_ = PeriodAt(now);
        return elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
    }

    // The period the last Lap ended in.
    const CallPeriod& period() const noexcept { return period_; }

private:
    SteadyClock::time_point last_{};
    CallPeriod period_;
};

}  // namespace zv
