// The clock that times the delivery thread's plugin calls: laps agree with
// the steady clock whichever counter it reads, ticks convert to
// nanoseconds without overflow however long a call takes, and the period a
// lap ends in is the steady clock's.
#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "bus/call_clock.h"

using namespace zv;

namespace {

struct ConversionCase {
    uint64_t ticks;
    uint64_t nanosPerTick32;
    uint64_t nanos;
};

// Expected values are floor(ticks * rate / 2^32), worked out in exact
// arithmetic.
const ConversionCase kConversions[] = {
    {0, 1717986918, 0},
    {1, 1717986918, 0},  // 0.4 ns
    {1000000000, 1717986918, 399999999},
    {1000000000, uint64_t{1} << 32, 1000000000},    // the steady clock's own nanoseconds
    {uint64_t{1} << 40, 1717986918, 439804651008},  // minutes of ticks: the product is beyond 2^64
    {9223372036854788153u, 1717986918, 3689348813882921801u},
    {UINT64_MAX, 1717986918, 7378697627765833727u},
    {UINT64_MAX, uint64_t{1} << 32, UINT64_MAX},
};

}  // namespace

TEST(CallClockTicks, ConvertExactlyForAnyCount) {
    for (const ConversionCase& c : kConversions) {
        uint32_t carry = 0;
        EXPECT_EQ(TicksToNanos(c.ticks, c.nanosPerTick32, carry), c.nanos)
            << c.ticks << " ticks at " << c.nanosPerTick32;
    }
}

TEST(CallClockTicks, FractionsOfANanosecondAddUpOverManyLaps) {
    // A million laps of one tick at 0.4 ns: 400,000 ns, not 0.
    uint32_t carry = 0;
    uint64_t sum = 0;
    for (int i = 0; i < 1000000; ++i) sum += TicksToNanos(1, 1717986918, carry);
    EXPECT_NEAR(static_cast<double>(sum), 400000.0, 1.0);
}

class CallClockLaps : public testing::TestWithParam<CallTicks> {};

TEST_P(CallClockLaps, AgreeWithTheSteadyClockAndEndInItsPeriod) {
    CallClock clock(GetParam());
    for (const auto pause :
         {std::chrono::milliseconds(0), std::chrono::milliseconds(3), std::chrono::milliseconds(30)}) {
        const SteadyClock::time_point before = SteadyClock::now();
        clock.Restart();
        const SteadyClock::time_point started = SteadyClock::now();
        std::this_thread::sleep_for(pause);
        const SteadyClock::time_point ending = SteadyClock::now();
        const uint64_t lap = clock.Lap();
        const SteadyClock::time_point after = SteadyClock::now();

        // The lap lies between the two readings of the steady clock around
        // it, give or take the error of a measured rate (well under 0.1 %).
        const auto inner = std::chrono::duration_cast<std::chrono::nanoseconds>(ending - started).count();
        const auto outer = std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count();
        EXPECT_GE(static_cast<double>(lap), 0.999 * static_cast<double>(inner)) << "pause " << pause.count() << " ms";
        EXPECT_LE(static_cast<double>(lap), 1.001 * static_cast<double>(outer) + 1000.0)
            << "pause " << pause.count() << " ms";

        const uint64_t first = PeriodAt(ending).number;
        const uint64_t last = PeriodAt(after).number;
        EXPECT_GE(clock.period().number, first);
        EXPECT_LE(clock.period().number, last);
    }
}

TEST_P(CallClockLaps, LapsAddUpToTheTimeTheyCover) {
    // A stream of short calls: laps start where the last one ended, so
    // their sum is the whole stretch, however many looks at the steady
    // clock fall inside it.
    CallClock clock(GetParam());
    const SteadyClock::time_point before = SteadyClock::now();
    clock.Restart();
    uint64_t sum = 0;
    const SteadyClock::time_point until = before + std::chrono::milliseconds(20);
    while (SteadyClock::now() < until) sum += clock.Lap();
    sum += clock.Lap();
    const SteadyClock::time_point after = SteadyClock::now();
    const auto outer = std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count();
    EXPECT_GE(static_cast<double>(sum), 0.999 * 20e6);
    EXPECT_LE(static_cast<double>(sum), 1.001 * static_cast<double>(outer) + 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Counters, CallClockLaps, testing::Values(CallTicks::kBest, CallTicks::kSteady),
                         [](const testing::TestParamInfo<CallTicks>& info) {
                             return info.param == CallTicks::kBest ? "Best" : "Steady";
                         });
