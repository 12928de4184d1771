/*
 * Reads back the slowest call of each recent period, newest first, without a lock.
 */
#include "bus/call_times.h"

namespace zv {

void CallTimes::ReadSlowest(const CallPeriod& now, uint64_t (&slowest)[kPeriods]) const noexcept {
    for (unsigned back = 0; back < kPeriods; ++back) {
        slowest[back] = 0;
        if (back > now.number) continue;
        const uint64_t number = now.number - back;
        const uint64_t held = slots_[number % kPeriods].load(std::memory_order_relaxed);
        // A slot last written kPeriods or more periods ago carries another tag and leaves 0.
        if ((held & ~kNanosMask) == TagOf(number)) slowest[back] = held & kNanosMask;
    }
}

}  // namespace zv
