// A mutex that clang's thread-safety analysis knows as a capability, and its
// scoped holder. The plugin sees only the public plugin header, so it
// carries its own annotations.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define SH_ANNOTATION(x) __attribute__((x))
#else
#define SH_ANNOTATION(x)
#endif

#define SH_CAPABILITY(x) SH_ANNOTATION(capability(x))
#define SH_SCOPED_CAPABILITY SH_ANNOTATION(scoped_lockable)
#define SH_GUARDED_BY(x) SH_ANNOTATION(guarded_by(x))
#define SH_REQUIRES(...) SH_ANNOTATION(requires_capability(__VA_ARGS__))
#define SH_EXCLUDES(...) SH_ANNOTATION(locks_excluded(__VA_ARGS__))
#define SH_ACQUIRE(...) SH_ANNOTATION(acquire_capability(__VA_ARGS__))
#define SH_RELEASE(...) SH_ANNOTATION(release_capability(__VA_ARGS__))

namespace status_http {

class SH_CAPABILITY("mutex") GuardedMutex {
public:
    void Lock() SH_ACQUIRE() { mutex_.lock(); }
    void Unlock() SH_RELEASE() { mutex_.unlock(); }
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

class SH_SCOPED_CAPABILITY Held {
public:
    explicit Held(GuardedMutex& mutex) SH_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~Held() SH_RELEASE() { mutex_.Unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Waits on condition for at most the given time, the mutex held again on
    // return.
    template <class Duration>
    void WaitFor(std::condition_variable& condition, Duration duration) {
        std::unique_lock<std::mutex> lock(mutex_.native(), std::adopt_lock);
        condition.wait_for(lock, duration);
        lock.release();
    }

private:
    GuardedMutex& mutex_;
};

}  // namespace status_http
