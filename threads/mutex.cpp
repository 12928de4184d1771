#include "threads/mutex.h"

#include <system_error>

#include "threads/fatal.h"

namespace zv::threads {

void mutex::lock() {
    try {
        native_.lock();
    } catch (const std::system_error&) {
        fatal(kFatalMutex, "pthread_mutex_lock() failed");
    }
}

void condition::wait(mutex& held) {
    std::unique_lock<std::mutex> native(held.native_, std::adopt_lock);
    native_.wait(native);
    native.release();  // still held, by the caller
}

bool condition::wait_until(mutex& held, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> native(held.native_, std::adopt_lock);
    const bool inTime = native_.wait_until(native, deadline) == std::cv_status::no_timeout;
    native.release();
    return inTime;
}

}  // namespace zv::threads
