// Load and open times do not move with the wall clock. This test program
// replaces gettimeofday, which the framework's millisecond clock reads, by
// one that runs at the real time plus an offset the test moves: the clock
// set back or forward while a plugin's Load or Open runs, as an operator or
// a time service may do at any moment.
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>
#include <wx/time.h>

#include "support/core_harness.h"

using namespace zv;

namespace {

constexpr int64_t kHourMs = 3600 * 1000;
std::atomic<int64_t> wallClockOffsetMs{0};

int64_t RealWallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

extern "C" int gettimeofday(struct timeval* __restrict now, void* __restrict) noexcept {
    timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t micros = int64_t{real.tv_sec} * 1000000 + real.tv_nsec / 1000 + wallClockOffsetMs.load() * 1000;
    now->tv_sec = static_cast<time_t>(micros / 1000000);
    now->tv_usec = static_cast<suseconds_t>(micros % 1000000);
    return 0;
}

namespace {

TEST(LoadClock, LoadAndOpenTimesIgnoreJumpsOfTheWallClock) {
    // The stand-in is the clock the framework reads.
    wallClockOffsetMs = kHourMs;
    EXPECT_GT(wxGetUTCTimeMillis().GetValue() - RealWallMillis(), kHourMs / 2);
    wallClockOffsetMs = 0;

    CoreHarness bus;
    ProbeControl& probe = bus.AddProbe("jumpy.so", 1);
    probe.loadDelayMs = 20;
    probe.onLoad = [] { wallClockOffsetMs -= kHourMs; };  // set back an hour
    probe.openDelayMs = 20;
    probe.onOpen = [] { wallClockOffsetMs += 2 * kHourMs; };  // then forward two
    bus.Start();
    const PluginRecord& record = bus.core().plugins.Records().at(0);
    EXPECT_GE(record.loadTime, 20);
    EXPECT_LT(record.loadTime, kHourMs);
    EXPECT_GE(record.openTime, 20);
    EXPECT_LT(record.openTime, kHourMs);
    bus.Stop();
    wallClockOffsetMs = 0;
}

}  // namespace
