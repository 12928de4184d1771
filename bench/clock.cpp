/*
 * Sleeps towards an absolute monotonic deadline, so a sleep cut short by a signal resumes without
 * growing longer.
 */
#include "clock.h"

#include <ctime>

namespace zv::bench {

void SleepUntilNs(int64_t deadline) {
    timespec when{static_cast<time_t>(deadline / kNsPerSecond), static_cast<long>(deadline % kNsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
    }
}

void SleepForNs(int64_t duration) { SleepUntilNs(NowNs() + duration); }

}  // namespace zv::bench
