// The straightforward design of the bus, written for comparison only and
// never linked into the product: what the core's bus does, done the plain
// way, without handicaps.
//
//  - Post copies the payload into a buffer of its own (one malloc and one
//    memcpy; none for an empty payload), appends the record to a std::deque
//    under one mutex and notifies a condition variable after unlocking.
//  - One delivery thread takes one record per lock, then calls every
//    receiver whose class-0 mask admits the record's delivery pattern,
//    through a function pointer, in the order they were added.
//  - Payload holds live in a std::multimap under a mutex of their own: one
//    insert before each receiver's call and, when the receiver answers
//    Keep 0, one erase after it. The buffer is freed by the end of its pass
//    when nobody holds it, or later by the release that drops the last hold.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "zizuvavizav_plugin.h"

namespace zv::bench {

class ReferenceBus {
public:
    // Returns Keep.
    using Receiver = uint32_t (*)(void* context, const EventRecord& record);

    ReferenceBus() = default;
    ~ReferenceBus();
    ReferenceBus(const ReferenceBus&) = delete;
    ReferenceBus& operator=(const ReferenceBus&) = delete;

    // Before Start.
    void AddReceiver(uint32_t id, uint32_t mask, Receiver receiver, void* context);
    void Start();
    // Delivers what is queued, then ends the delivery thread.
    void Stop();

    // POST_OK, or POST_NO_MEMORY when the copy cannot be made.
    int32_t Post(const EventRecord& posted);
    // Drops holder's holds on payload; frees it when none remain and its
    // pass is over.
    void Release(void* payload, uint32_t holder);

private:
    struct Entry {
        uint32_t id;
        uint32_t mask;
        Receiver receiver;
        void* context;
    };

    void Deliver();
    void DeliverOne(const EventRecord& record);

    std::vector<Entry> receivers_;

    std::mutex queueLock_;
    std::condition_variable queued_;
    std::deque<EventRecord> queue_;
    bool stopping_ = false;

    std::mutex holdLock_;
    std::multimap<void*, uint32_t> holds_;
    void* inPass_ = nullptr;  // the payload being delivered, which no release may free

    std::thread delivery_;
};

}  // namespace zv::bench
