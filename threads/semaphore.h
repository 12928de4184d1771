// Counting semaphore. wait() blocks while the count is 0 and then takes one;
// post() adds one and wakes one waiter. Spurious wake-ups and interrupted
// waits are absorbed: wait() returns only with a count taken.
#pragma once

#include <condition_variable>

#include "threads/mutex.h"

namespace threads {

class semaphore {
public:
    explicit semaphore(int initial = 0);
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    void wait();
    // Waits up to milliseconds; true when a count was taken.
    bool wait(int milliseconds);
    // Takes a count only if one is there; never blocks.
    bool try_wait();
    void post();

    int count();  // a snapshot, for tests and diagnostics

private:
    mutex lock_;
    std::condition_variable available_;
    int count_;
};

}  // namespace threads
