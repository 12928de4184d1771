// How long one thread's calls into one plugin took: the total, and the
// slowest call that ended in each of the last PLUGIN_STATISTICS_PERIODS
// ten-second periods, so that an operator sees which plugin holds the
// delivery thread up, and since when.
//
// One writer (the thread that times the calls with a CallClock); any number
// of readers on other threads, without a lock. Each period's slot is one
// word: the period's number in its top 24 bits above the slowest call's
// nanoseconds, so that a reader never pairs one period's number with
// another period's time. A call of 2^40 ns (about 18 minutes) or more
// shows as that; a number is taken for another only by a slot left
// unwritten for 2^24 periods (five years).
#pragma once

#include <atomic>
#include <cstdint>

#include "bus/call_clock.h"
#include "bus/tally.h"
#include "zizuvavizav_plugin.h"

namespace zv {

class CallTimes {
public:
    static constexpr unsigned kPeriods = PLUGIN_STATISTICS_PERIODS;

    // A call of nanos that ended in period.
    void Record(uint64_t nanos, const CallPeriod& period) noexcept {
        if constexpr (!kStatistics) return;
        total_.Add(nanos);
        std::atomic<uint64_t>& slot = slots_[period.slot];
        const uint64_t tag = TagOf(period.number);
        // At least 1: a slot reads 0 only for a period without calls.
        const uint64_t candidate = tag | (nanos == 0 ? 1 : nanos < kNanosMask ? nanos : kNanosMask);
        const uint64_t held = slot.load(std::memory_order_relaxed);
        // The same period keeps its slowest; an older one is overwritten.
        if ((held & ~kNanosMask) != tag || held < candidate) slot.store(candidate, std::memory_order_relaxed);
    }

    uint64_t TotalNanos() const noexcept { return total_.Read(); }

    // slowest[0] for the period now is in, slowest[1] for the one before,
    // and so on; 0 where no call ended.
    void ReadSlowest(const CallPeriod& now, uint64_t (&slowest)[kPeriods]) const noexcept;

private:
    static constexpr unsigned kNanosBits = 40;
    static constexpr uint64_t kNanosMask = (uint64_t{1} << kNanosBits) - 1;
    static constexpr uint64_t TagOf(uint64_t number) noexcept { return (number & 0xFFFFFFu) << kNanosBits; }

    Tally total_;
    std::atomic<uint64_t> slots_[kPeriods] = {};
};

}  // namespace zv
