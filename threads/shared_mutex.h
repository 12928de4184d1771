// A reader-writer lock whose failures end the process through the fatal
// path instead of throwing. Works with std::shared_lock and std::unique_lock.
#pragma once

#include <shared_mutex>
#include <system_error>

#include "threads/fatal.h"

namespace threads {

class shared_mutex {
public:
    shared_mutex() = default;
    shared_mutex(const shared_mutex&) = delete;
    shared_mutex& operator=(const shared_mutex&) = delete;

    void lock() {
        try {
            native_.lock();
        } catch (const std::system_error&) {
            fatal(kFatalMutex, "pthread_rwlock_wrlock() failed");
        }
    }
    void unlock() { native_.unlock(); }
    void lock_shared() {
        try {
            native_.lock_shared();
        } catch (const std::system_error&) {
            fatal(kFatalMutex, "pthread_rwlock_rdlock() failed");
        }
    }
    void unlock_shared() { native_.unlock_shared(); }

private:
    std::shared_mutex native_;
};

}  // namespace threads
