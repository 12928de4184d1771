#include "threads/mutex.h"

#include <system_error>

#include "threads/cpu_relax.h"
#include "threads/fatal.h"

namespace zv::threads {

namespace {

// The core's locks are held for tens of nanoseconds. A thread that finds one
// taken nearly always gets it within a microsecond, where sleeping in the
// kernel and being woken takes several (more on a virtual machine), and
// costs the holder a wake-up call on its way out. So a contended lock is
// tried again for a short while first; a holder that lost its processor
// mid-section costs a waiter at most a few microseconds before it sleeps.
constexpr int kTriesBeforeSleeping = 100;

}  // namespace

void mutex::lock() {
    for (int tries = 0; tries < kTriesBeforeSleeping; ++tries) {
        if (native_.try_lock()) return;
        cpu_relax();
    }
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
