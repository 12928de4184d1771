// A plain, non-recursive mutex, its scoped holder and a condition variable
// that waits on it. A contended lock is tried again for a moment before the
// thread sleeps on it. A failure of the operating system to provide a lock
// ends the process through the fatal path instead of throwing.
//
// All three carry the annotations of thread_annotations.h, so that the
// compiler can check who holds what.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "threads/thread_annotations.h"

namespace zv::threads {

class CAPABILITY("mutex") mutex {
public:
    mutex() = default;
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock() ACQUIRE();
    void unlock() RELEASE() { native_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return native_.try_lock(); }

private:
    friend class condition;
    std::mutex native_;
};

// Holds a mutex for its own lifetime.
class SCOPED_CAPABILITY scoped_lock {
public:
    explicit scoped_lock(mutex& held) ACQUIRE(held) : held_(held) { held_.lock(); }
    ~scoped_lock() RELEASE() { held_.unlock(); }
    scoped_lock(const scoped_lock&) = delete;
    scoped_lock& operator=(const scoped_lock&) = delete;

private:
    mutex& held_;
};

// Waits release the mutex while blocked and hold it again on return;
// spurious wake-ups are possible, so callers wait in a loop on their
// condition.
class condition {
public:
    condition() = default;
    condition(const condition&) = delete;
    condition& operator=(const condition&) = delete;

    void wait(mutex& held) REQUIRES(held);
    // False when the deadline passed.
    bool wait_until(mutex& held, std::chrono::steady_clock::time_point deadline) REQUIRES(held);
    void notify_one() noexcept { native_.notify_one(); }
    void notify_all() noexcept { native_.notify_all(); }

private:
    std::condition_variable native_;
};

}  // namespace zv::threads
