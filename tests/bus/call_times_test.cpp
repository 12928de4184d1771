// The slowest call of each of the last six periods, as calls end in
// periods chosen by the test: the window moves with the reader's period,
// and a slot left from an older period never shows as a newer one.
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bus/call_times.h"

using namespace zv;

namespace {

// Feeds CallTimes with calls whose periods are made up here, so the table can jump through time
// without waiting. Each case records its calls in a fresh object, reads the window as of its own
// period now, and checks the total, which keeps counting calls that have left the window. Only
// number and slot are filled in; the end of a period is checked in the last test, on periods that
// PeriodAt derives from the clock.
CallPeriod Period(uint64_t number) {
    CallPeriod period;
    period.number = number;
    period.slot = static_cast<unsigned>(number % PLUGIN_STATISTICS_PERIODS);
    return period;
}

struct TimesCase {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> calls;  // period, nanoseconds
    uint64_t now;
    std::vector<uint64_t> slowest;  // [0] = now, [1] = the period before, ...
    uint64_t total;
};

// GoogleTest finds this through the argument's namespace and prints the case's text instead of its
// bytes.
void PrintTo(const TimesCase& c, std::ostream* out) { *out << c.what; }

// Periods six apart share a slot: 94, 100 and 106 all leave 4 when divided by 6. The window shows
// 1 for a call of 0 ns, since 0 means no call, and stops at 2^40 - 1, while the total adds the
// true times, 0 and 2^45.
const TimesCase kCases[] = {
    {"no calls", {}, 100, {0, 0, 0, 0, 0, 0}, 0},
    {"the slowest of one period", {{100, 5}, {100, 9}, {100, 7}}, 100, {9, 0, 0, 0, 0, 0}, 21},
    {"one call in each period", {{95, 1}, {96, 2}, {97, 3}, {98, 4}, {99, 5}, {100, 6}}, 100, {6, 5, 4, 3, 2, 1}, 21},
    {"read periods later", {{100, 8}}, 103, {0, 0, 0, 8, 0, 0}, 8},
    {"out of the window", {{100, 8}}, 106, {0, 0, 0, 0, 0, 0}, 8},
    {"a slot taken over by a newer period", {{100, 8}, {106, 3}}, 106, {3, 0, 0, 0, 0, 0}, 11},
    {"a newer, faster call replaces an older slot", {{94, 50}, {100, 2}}, 100, {2, 0, 0, 0, 0, 0}, 52},
    {"a call of no measurable time still shows", {{100, 0}}, 100, {1, 0, 0, 0, 0, 0}, 0},
    {"a call beyond 2^40 ns shows as that",
     {{100, uint64_t{1} << 45}},
     100,
     {(uint64_t{1} << 40) - 1, 0, 0, 0, 0, 0},
     uint64_t{1} << 45},
    {"the first periods of the clock", {{0, 4}, {1, 6}}, 1, {6, 4, 0, 0, 0, 0}, 10},
};

class CallTimesCases : public testing::TestWithParam<TimesCase> {};

}  // namespace

TEST_P(CallTimesCases, SlowestPerPeriodAndTotal) {
    const TimesCase& c = GetParam();
    CallTimes times;
    for (const auto& [period, nanos] : c.calls) times.Record(nanos, Period(period));
    uint64_t slowest[CallTimes::kPeriods];
    times.ReadSlowest(Period(c.now), slowest);
    EXPECT_EQ(std::vector<uint64_t>(slowest, slowest + CallTimes::kPeriods), c.slowest);
    EXPECT_EQ(times.TotalNanos(), c.total);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallTimesCases, testing::ValuesIn(kCases));

TEST(CallPeriodOfTheClock, PeriodsAreTenSecondsOfTheSteadyClock) {
    // 12345 s lies in period 1234, which runs from 12340 s up to but not including 12350 s; the
    // end already belongs to 1235.
    const SteadyClock::time_point at(std::chrono::seconds(12345));
    const CallPeriod period = PeriodAt(at);
    EXPECT_EQ(period.number, 1234u);
    EXPECT_EQ(period.slot, 1234u % PLUGIN_STATISTICS_PERIODS);
    EXPECT_EQ(period.end, SteadyClock::time_point(std::chrono::seconds(12350)));
    EXPECT_EQ(PeriodAt(period.end).number, 1235u);
    EXPECT_EQ(PeriodAt(period.end - std::chrono::nanoseconds(1)).number, 1234u);
}
