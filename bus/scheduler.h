// The core's periodic worker. On start it gives every plugin that takes
// requests its initial Read call; then it wakes every 100 ms and, when the
// wall clock moved by two seconds or more between two wake-ups, posts the
// time-change notice "system time changed by %d seconds" (signed) as an
// EVENT_CLASS_6 event from CORE_ID to Address 0x1000002. Each tick also
// runs the bus's upkeep (memory a burst took goes back to the system).
#pragma once

#include "threads/semaphore.h"
#include "threads/thread.h"

namespace zv {

class Bus;

inline constexpr int kSchedulerTickMs = 100;
inline constexpr int kClockJumpThresholdSeconds = 2;
inline constexpr unsigned kTimeChangeAddress = 0x1000002u;

// Made and started when the bus opens, like the delivery thread; it does
// nothing until Release, and nothing at all when it is stopped first.
class SchedulerThread : public threads::thread {
public:
    explicit SchedulerThread(Bus* bus);
    ~SchedulerThread() override;

    // Lets the body begin; once.
    void Release() { released_.post(); }

protected:
    void execute() override;

private:
    void StartInitialReads();
    void PostTimeChange(long long seconds);

    Bus* bus;
    threads::semaphore released_{0};
};

}  // namespace zv
