// What the throughput, latency and memory rows drive: one implementation of
// a bus (the core, the reference design, the ZeroMQ peer) set up with its
// posting threads and its receivers, ready for rounds.
//
// A round: every posting thread posts perThread events of one payload size,
// paced or back to back; it ends when every receiver has counted every
// event. RunRound measures from the moment the posting threads are released
// to the last receiver's completion time, which the receiver stamps itself,
// so the benchmark's polling adds nothing to the figure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/bench_control.h"

namespace zv::bench {

struct RoundOrders {
    uint64_t perThread = 0;
    uint32_t payload = 0;  // bytes
    int64_t pacingNs = 0;  // 0: back to back
    bool stamp = false;    // stamp each post for latency
};

class EventBench {
public:
    virtual ~EventBench() = default;
    virtual std::string name() const = 0;
    virtual unsigned posters() const = 0;
    virtual const std::vector<BenchReceiver*>& receivers() const = 0;
    // Posts one round; returns once every posting thread has posted.
    virtual void Post(const RoundOrders& orders) = 0;
    // Posts refused so far (never expected).
    virtual uint64_t refused() const = 0;
};

// Prepares every receiver for a round of expected deliveries: counters
// reset, latency recording on (into per-receiver buffers) or off, no
// hold-up. Call only while the bus is idle.
void ArmReceivers(EventBench& bench, uint64_t expected, std::vector<std::vector<int64_t>>* latencies);

// Waits until every receiver has completed its round; returns the latest
// completion time. Throws after timeoutNs.
int64_t AwaitReceivers(const EventBench& bench, int64_t timeoutNs);

// One whole round: arm, post, await. Returns nanoseconds from the release
// of the posting threads to the last delivery; with latencies, every
// receiver's samples are appended there (all receivers pooled).
int64_t RunRound(EventBench& bench, const RoundOrders& orders, std::vector<int64_t>* latencies = nullptr);

}  // namespace zv::bench
