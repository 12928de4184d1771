// Posting threads for the reference design and the ZeroMQ peer, doing what
// the bench poster plugin's threads do for the core: each builds its record
// once (Source kPosterId, class 0, BENCH_EVENT_ADDRESS), reuses it and one
// payload buffer for every post, paces on absolute deadlines when asked and
// stamps the clock into the Body right before each send.
//
// The threads start at construction and idle between rounds. Each first
// makes its sender on its own thread (a ZeroMQ socket must live on one
// thread); the constructor returns once every sender exists, and a sender is
// destroyed on its thread when the threads stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "event_bench.h"
#include "zizuvavizav_plugin.h"

namespace zv::bench {

class PostingThreads {
public:
    // Sends one record whose Data/Length describe the payload; true when
    // the bus accepted it.
    using Sender = std::function<bool(EventRecord&)>;
    using SenderFactory = std::function<Sender(unsigned index)>;

    PostingThreads(unsigned count, SenderFactory factory);
    ~PostingThreads();
    PostingThreads(const PostingThreads&) = delete;
    PostingThreads& operator=(const PostingThreads&) = delete;

    unsigned count() const { return count_; }
    // One round on every thread; returns once all have posted.
    void Run(const RoundOrders& orders);
    uint64_t refused();

private:
    void Body(unsigned index, SenderFactory factory);

    const unsigned count_;
    std::mutex lock_;
    std::condition_variable changed_;
    RoundOrders orders_;
    uint64_t round_ = 0;
    unsigned finished_ = 0;
    unsigned ready_ = 0;
    bool stopping_ = false;
    uint64_t refused_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace zv::bench
