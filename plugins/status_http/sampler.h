// A thread of the plugin's own that reads the core's figures once a second
// into a bounded ring, for the page's charts: events per second and queue
// length over the last minutes.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

#include "guarded_mutex.h"

namespace status_http {

struct Sample {
    uint64_t uptimeMillis = 0;
    double eventsPerSecond = 0;  // delivered since the sample before
    uint64_t queueLength = 0;
};

inline constexpr size_t kSampleCapacity = 300;  // five minutes at one a second

class Sampler {
public:
    Sampler() = default;
    ~Sampler() { Stop(); }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    void Start() SH_EXCLUDES(mutex_);
    // Joins the thread; nothing of it runs once this returns.
    void Stop() SH_EXCLUDES(mutex_);
    // Oldest first.
    std::vector<Sample> Samples() SH_EXCLUDES(mutex_);

private:
    void Run() SH_EXCLUDES(mutex_);

    GuardedMutex mutex_;
    std::condition_variable wake_;
    bool stopping_ SH_GUARDED_BY(mutex_) = false;
    std::array<Sample, kSampleCapacity> ring_ SH_GUARDED_BY(mutex_){};
    size_t next_ SH_GUARDED_BY(mutex_) = 0;
    size_t count_ SH_GUARDED_BY(mutex_) = 0;
    std::thread thread_;
};

}  // namespace status_http
