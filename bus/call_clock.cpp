#include "bus/call_clock.h"

namespace zv {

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

}  // namespace zv
