// The peer: ZeroMQ's in-process PUB/SUB carrying the same records, driven as
// an EventBench.
//
// Each posting thread owns a PUB socket bound to an inproc endpoint of its
// own; each receiver is a SUB socket on a thread of its own, subscribed to
// everything and connected to every PUB. That is how ZeroMQ serves several
// independent consumers, and it gives the peer one thread per receiver
// where the core has one delivery thread for all of them. An event is one
// message of sizeof(EventRecord) + payload bytes, built with one copy of
// the record and one of the payload, as the core makes; PUB shares a
// message among its subscribers by reference count, as the core shares its
// payload copy. High-water marks are off on both sides, so nothing is
// dropped and queues grow without bound, as the core's does.
//
// Subscriptions reach a PUB asynchronously, so the constructor waits until
// every SUB has heard a greeting from every PUB before any round.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "event_bench.h"
#include "posting_threads.h"

namespace zv::bench {

class ZmqEventBench : public EventBench {
public:
    ZmqEventBench(unsigned posters, unsigned receivers);
    ~ZmqEventBench() override;

    std::string name() const override { return "ZeroMQ"; }
    unsigned posters() const override { return posterCount_; }
    const std::vector<BenchReceiver*>& receivers() const override { return receivers_; }
    void Post(const RoundOrders& orders) override { posters_->Run(orders); }
    uint64_t refused() const override { return posters_->refused(); }

private:
    PostingThreads::Sender MakeSender(unsigned index);
    void Subscribe(BenchReceiver* state);
    std::string Endpoint(unsigned index) const;

    const unsigned posterCount_;
    const unsigned instance_;
    void* context_;
    std::vector<std::unique_ptr<BenchReceiver>> states_;
    std::vector<BenchReceiver*> receivers_;
    std::atomic<unsigned> greeted_{0};  // SUBs that heard every PUB
    std::vector<std::thread> subscribers_;
    std::unique_ptr<PostingThreads> posters_;
};

}  // namespace zv::bench
