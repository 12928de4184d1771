// A reader-writer lock whose failures end the process through the fatal
// path instead of throwing, with scoped holders for either side.
#pragma once

#include <shared_mutex>

#include "threads/thread_annotations.h"

namespace zv::threads {

// Lets many readers or one writer in by way of std::shared_mutex, with annotations that tell the
// compiler which side an operation takes. The two holders lock in their constructor and unlock in
// their destructor. They keep only a reference, so the mutex must outlive them.
class CAPABILITY("shared mutex") shared_mutex {
public:
    shared_mutex() = default;
    shared_mutex(const shared_mutex&) = delete;
    shared_mutex& operator=(const shared_mutex&) = delete;

    void lock() ACQUIRE();
    void unlock() RELEASE() { native_.unlock(); }
    void lock_shared() ACQUIRE_SHARED();
    void unlock_shared() RELEASE_SHARED() { native_.unlock_shared(); }

private:
    std::shared_mutex native_;
};

class SCOPED_CAPABILITY exclusive_lock {
public:
    explicit exclusive_lock(shared_mutex& held) ACQUIRE(held) : held_(held) { held_.lock(); }
    ~exclusive_lock() RELEASE() { held_.unlock(); }
    exclusive_lock(const exclusive_lock&) = delete;
    exclusive_lock& operator=(const exclusive_lock&) = delete;

private:
    shared_mutex& held_;
};

// Other readers may be inside at the same time, but no writer. A thread must not ask for the
// exclusive side while it holds this one, since the native lock has no upgrade.
class SCOPED_CAPABILITY shared_lock {
public:
    explicit shared_lock(shared_mutex& held) ACQUIRE_SHARED(held) : held_(held) { held_.lock_shared(); }
    ~shared_lock() RELEASE() { held_.unlock_shared(); }
    shared_lock(const shared_lock&) = delete;
    shared_lock& operator=(const shared_lock&) = delete;

private:
    shared_mutex& held_;
};

}  // namespace zv::threads
