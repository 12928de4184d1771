/*
 * Reads the core's figures about once a second on a thread of its own and keeps the results in a
 * ring that callers copy out. The ring, its two counters and the stop flag are shared under
 * mutex_. Start resets the counters and the flag before the thread exists; Stop sets the flag,
 * wakes the thread and joins it.
 */
#include "sampler.h"

#include <chrono>

#include "statistics_source.h"

namespace status_http {

void Sampler::Start() {
    {
        Held held(mutex_);
        stopping_ = false;
        count_ = 0;
        next_ = 0;
    }
    thread_ = std::thread([this] { Run(); });
}

void Sampler::Stop() {
    {
        Held held(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::vector<Sample> Sampler::Samples() {
    Held held(mutex_);
    std::vector<Sample> samples;
    samples.reserve(count_);
    for (size_t i = 0; i < count_; ++i) {
        // Starts at the oldest sample: index 0 with 3 samples and next_ 3, index 5 with a full
        // ring and next_ 5. Adding the capacity first keeps the unsigned subtraction from
        // wrapping.
        samples.push_back(ring_[(next_ + kSampleCapacity - count_ + i) % kSampleCapacity]);
    }
    return samples;
}

void Sampler::Run() {
    bool havePrevious = false;
    CoreStatistics previous{};
    for (;;) {
        CoreStatistics now{};
        if (ReadCoreStatistics(now)) {
            Sample sample;
            sample.uptimeMillis = now.UptimeMillis;
            sample.queueLength = now.QueueLength;
            // The first reading has nothing to compare with and keeps a rate of 0. Otherwise 150
            // events in 1200 ms give 125 a second.
            if (havePrevious && now.UptimeMillis > previous.UptimeMillis) {
                sample.eventsPerSecond = static_cast<double>(now.EventsDelivered - previous.EventsDelivered) * 1000.0 /
                                         static_cast<double>(now.UptimeMillis - previous.UptimeMillis);
            }
            previous = now;
            havePrevious = true;
            Held held(mutex_);
            ring_[next_] = sample;
            next_ = (next_ + 1) % kSampleCapacity;
            if (count_ < kSampleCapacity) ++count_;
        }
        Held held(mutex_);
        // Checked before waiting too, because a Stop during the reading has already sent its
        // notification.
        if (stopping_) return;
        held.WaitFor(wake_, std::chrono::seconds(1));
        if (stopping_) return;
    }
}

}  // namespace status_http
