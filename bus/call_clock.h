// Timing the plugin calls that one thread makes one after another (the
// delivery thread's Write and IOCTL calls), for one read of a clock per
// call: the end of one call is the start of the next. Restart it whenever
// the thread has waited, so that no wait ever counts to a call; the core's
// own work between two calls (a few hundred nanoseconds: the next record,
// matching, blocks) counts to the later call.
//
// Where the processor's time-stamp counter ticks at one constant rate on
// every processor (and the kernel keeps its own clock by it), a lap reads
// the counter: a third of the cost of the steady clock on the machines we
// measured, and the delivery thread makes one read per receiver per event.
// Ticks become nanoseconds by a rate measured against the steady clock,
// first over a short interval when the process first needs it, then over
// all the time since, each time the clock looks at the steady clock again:
// at every Restart and at least once a millisecond of calls. Elsewhere a
// lap reads the steady clock.
//
// It also says which ten-second period of the steady clock the last call
// ended in, for the slowest call of each period (call_times.h); a period
// begins at most a millisecond late for the calls that end in it.
//
// One thread's own; not synchronised. In a build without statistics Lap
// reads no clock and returns 0.
#pragma once

#include <chrono>
#include <cstdint>

#include "bus/tally.h"
#include "zizuvavizav_plugin.h"

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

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

// What a CallClock counts in.
enum class CallTicks {
    kBest,    // the time-stamp counter where it can be trusted, else the steady clock
    kSteady,  // the steady clock's nanoseconds
};

// Nanoseconds in ticks at a rate of nanosPerTick32 / 2^32 nanoseconds per
// tick (at most 2^32: a tick of at most a nanosecond), for any count of
// ticks. The fraction of a nanosecond left over is carried (in 2^-32 ns)
// into the next conversion, so that the laps of a stream of short calls
// add up to the time they cover instead of losing up to a nanosecond each.
constexpr uint64_t TicksToNanos(uint64_t ticks, uint64_t nanosPerTick32, uint32_t& carry) noexcept {
    const uint64_t high = ticks >> 32;
    const uint64_t low = ticks & 0xFFFFFFFFu;
    const uint64_t lowProduct = low * nanosPerTick32 + carry;  // below 2^64
    carry = static_cast<uint32_t>(lowProduct);
    return high * nanosPerTick32 + (lowProduct >> 32);
}

class CallClock {
public:
    explicit CallClock(CallTicks ticks = CallTicks::kBest) noexcept;

    // The thread goes on after a wait: the next lap starts now.
    void Restart() noexcept {
        if constexpr (!kStatistics) return;
        last_ = ReadTicks();
        LookAtSteadyClock(last_);
    }

    // Nanoseconds since the previous Lap or Restart.
    uint64_t Lap() noexcept {
        if constexpr (!kStatistics) return 0;
        const uint64_t now = ReadTicks();
        // A thread moved to another processor may read a counter a few
        // ticks behind; such a lap counts 0.
        const uint64_t elapsed = now > last_ ? now - last_ : 0;
        last_ = now;
        if (now >= nextLook_) LookAtSteadyClock(now);
        return TicksToNanos(elapsed, nanosPerTick32_, carry_);
    }

    // The period the last Lap ended in.
    const CallPeriod& period() const noexcept { return period_; }

private:
    uint64_t ReadTicks() const noexcept {
#if defined(__i386__) || defined(__x86_64__)
        if (processorTicks_) return __rdtsc();
#endif
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
    }

    // Reads the steady clock: moves to the period it is in, measures the
    // rate again, and sets when to look next.
    void LookAtSteadyClock(uint64_t ticks) noexcept;

    bool processorTicks_ = false;
    uint64_t nanosPerTick32_ = uint64_t{1} << 32;
    // A reading of both clocks at one moment, which rates are measured from.
    uint64_t baseTicks_ = 0;
    SteadyClock::time_point baseTime_{};
    uint64_t last_ = 0;
    uint32_t carry_ = 0;
    uint64_t nextLook_ = 0;
    CallPeriod period_;
};

}  // namespace zv
