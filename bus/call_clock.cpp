#include "bus/call_clock.h"

#include <fstream>
#include <string>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zv {

namespace {

constexpr double kTwoTo32 = 4294967296.0;
constexpr uint64_t kOneNanosecond32 = uint64_t{1} << 32;
constexpr auto kLookEvery = std::chrono::milliseconds(1);
// How long the first measure of the counter's rate takes, once a process.
constexpr auto kFirstMeasure = std::chrono::microseconds(200);

struct ProcessorTickRate {
    bool usable = false;
    uint64_t baseTicks = 0;
    SteadyClock::time_point baseTime{};
    uint64_t nanosPerTick32 = 0;
};

uint64_t NanosPerTick32(SteadyClock::duration nanos, uint64_t ticks) {
    const double perTick = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(nanos).count()) /
                           static_cast<double>(ticks);
    return static_cast<uint64_t>(perTick * kTwoTo32 + 0.5);
}

#if defined(__i386__) || defined(__x86_64__)
// The processor says its counter runs at one rate through every power
// state, and the kernel, which checks that every processor's counter
// agrees, keeps time by it.
bool TicksCanBeTrusted() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0 || (edx & (1u << 8)) == 0) return false;
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    return static_cast<bool>(source >> name) && name == "tsc";
}

ProcessorTickRate MeasureTickRate() {
    ProcessorTickRate rate;
    if (!TicksCanBeTrusted()) return rate;
    rate.baseTime = SteadyClock::now();
    rate.baseTicks = __rdtsc();
    SteadyClock::time_point now;
    uint64_t ticks;
    do {
        now = SteadyClock::now();
        ticks = __rdtsc();
    } while (now - rate.baseTime < kFirstMeasure);
    if (ticks <= rate.baseTicks) return rate;
    rate.nanosPerTick32 = NanosPerTick32(now - rate.baseTime, ticks - rate.baseTicks);
    // Laps convert exactly only for a counter of at least a tick a
    // nanosecond (TicksToNanos).
    rate.usable = rate.nanosPerTick32 != 0 && rate.nanosPerTick32 <= kOneNanosecond32;
    return rate;
}
#else
ProcessorTickRate MeasureTickRate() { return {}; }
#endif

const ProcessorTickRate& ProcessRate() {
    static const ProcessorTickRate rate = MeasureTickRate();
    return rate;
}

uint64_t SinceEpochNanos(SteadyClock::time_point when) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
}

}  // namespace

CallPeriod PeriodAt(SteadyClock::time_point when) noexcept {
    constexpr std::chrono::milliseconds kLength(PLUGIN_STATISTICS_PERIOD_MILLIS);
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    CallPeriod period;
    period.number = sinceEpoch.count() <= 0 ? 0 : static_cast<uint64_t>(sinceEpoch / kLength);
    period.slot = static_cast<unsigned>(period.number % PLUGIN_STATISTICS_PERIODS);
    period.end = SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(
        kLength * static_cast<std::chrono::milliseconds::rep>(period.number + 1)));
    return period;
}

CallClock::CallClock(CallTicks ticks) noexcept {
    if constexpr (!kStatistics) return;
    if (ticks == CallTicks::kBest) {
        const ProcessorTickRate& rate = ProcessRate();
        if (rate.usable) {
            processorTicks_ = true;
            baseTicks_ = rate.baseTicks;
            baseTime_ = rate.baseTime;
            nanosPerTick32_ = rate.nanosPerTick32;
        }
    }
    Restart();
}

void CallClock::LookAtSteadyClock(uint64_t ticks) noexcept {
    const SteadyClock::time_point now = SteadyClock::now();
    if (now >= period_.end) period_ = PeriodAt(now);
    if (!processorTicks_) {
        // Ticks are the steady clock's nanoseconds: look again exactly
        // when the period ends.
        nextLook_ = SinceEpochNanos(period_.end);
        return;
    }
    // Measured over all the time since the process's first measure, the
    // rate grows more exact the longer the process runs.
    if (ticks > baseTicks_ && now > baseTime_) {
        const uint64_t measured = NanosPerTick32(now - baseTime_, ticks - baseTicks_);
        if (measured != 0 && measured <= kOneNanosecond32) nanosPerTick32_ = measured;
    }
    const double lookNanos = static_cast<double>(std::chrono::nanoseconds(kLookEvery).count());
    nextLook_ = ticks + static_cast<uint64_t>(lookNanos * kTwoTo32 / static_cast<double>(nanosPerTick32_));
}

}  // namespace zv
