// Counting semaphore. wait() blocks while the count is 0 and then takes one;
// post() adds one and wakes one waiter. Spurious wake-ups and interrupted
// waits are absorbed: wait() returns only with a count taken.
#pragma once

#include "threads/mutex.h"

namespace zv::threads {

class semaphore {
public:
    explicit semaphore(int initial = 0) : count_(initial) {}
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;

    void wait() EXCLUDES(lock_);
    // Waits up to milliseconds; true when a count was taken.
    bool wait(int milliseconds) EXCLUDES(lock_);
    // Takes a count only if one is there; never blocks.
    bool try_wait() EXCLUDES(lock_);
    void post() EXCLUDES(lock_);

    int count() EXCLUDES(lock_);  // a snapshot, for tests and diagnostics

private:
    mutex lock_;
    condition available_;
    int count_ GUARDED_BY(lock_);
};

}  // namespace zv::threads
