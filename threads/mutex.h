// A plain, non-recursive mutex whose failures end the process through the
// fatal path instead of throwing. BasicLockable, so std::lock_guard works
// with it; hold() gives the std::unique_lock a condition variable needs.
#pragma once

#include <mutex>
#include <system_error>

#include "threads/fatal.h"

namespace threads {

class mutex {
public:
    mutex() = default;
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock() {
        try {
            native_.lock();
        } catch (const std::system_error&) {
            fatal(kFatalMutex, "pthread_mutex_lock() failed");
        }
    }
    void unlock() { native_.unlock(); }

    std::unique_lock<std::mutex> hold() {
        lock();
        return std::unique_lock<std::mutex>(native_, std::adopt_lock);
    }

private:
    std::mutex native_;
};

using scoped_lock = std::lock_guard<mutex>;

}  // namespace threads
