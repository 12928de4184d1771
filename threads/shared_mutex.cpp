/*
 * Takes either side of the native lock and turns a std::system_error into the fatal path, so a
 * normal return means the lock is held.
 */
#include "threads/shared_mutex.h"

#include <system_error>

#include "threads/fatal.h"

namespace zv::threads {

void shared_mutex::lock() {
    try {
        native_.lock();
    } catch (const std::system_error&) {
        fatal(kFatalMutex, "pthread_rwlock_wrlock() failed");
    }
}

void shared_mutex::lock_shared() {
    try {
        native_.lock_shared();
    } catch (const std::system_error&) {
        fatal(kFatalMutex, "pthread_rwlock_rdlock() failed");
    }
}

}  // namespace zv::threads
