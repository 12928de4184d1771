/*
 * Keeps the count under lock_ and lets waiters sleep on available_ in a loop that rechecks it, so
 * a count is taken only when it is above 0.
 */
#include "threads/semaphore.h"

#include <chrono>

namespace zv::threads {

void semaphore::wait() {
    scoped_lock hold(lock_);
    while (count_ == 0) available_.wait(lock_);
    --count_;
}

bool semaphore::wait(int milliseconds) {
    // Fixed once, so that repeated wake-ups cannot stretch the total wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    scoped_lock hold(lock_);
    while (count_ == 0) {
        // A post may arrive just as the deadline passes; the recheck takes that count instead of
        // reporting a timeout.
        if (!available_.wait_until(lock_, deadline) && count_ == 0) return false;
    }
    --count_;
    return true;
}

bool semaphore::try_wait() {
    scoped_lock hold(lock_);
    if (count_ == 0) return false;
    --count_;
    return true;
}

void semaphore::post() {
    {
        scoped_lock hold(lock_);
        ++count_;
    }
    available_.notify_one();
}

int semaphore::count() {
    scoped_lock hold(lock_);
    return count_;
}

}  // namespace zv::threads
