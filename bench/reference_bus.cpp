/*
 * Carries events from posting threads to the receivers through one queue and one delivery thread.
 * Post queues a private copy of the payload, Deliver takes the records in order and DeliverOne
 * calls the receivers with no lock held. A buffer belongs to its pass until that ends and then to
 * the remaining holders; inPass_ and holds_, both under holdLock_, decide who frees it. Receivers
 * have to be added before Start, since the delivery thread reads their list without a lock.
 */
#include "reference_bus.h"

#include <cstdlib>
#include <cstring>

namespace zv::bench {

namespace {
// The bus's pattern for events: the top byte moves up one bit.
constexpr uint32_t DeliveryPattern(uint32_t address) {
    // 0x01000005 becomes 0x02000005; the address's highest bit is shifted out.
    return ((address & 0xFF000000u) << 1) | (address & 0x00FFFFFFu);
}
}  // namespace

ReferenceBus::~ReferenceBus() { Stop(); }

void ReferenceBus::AddReceiver(uint32_t id, uint32_t mask, Receiver receiver, void* context) {
    receivers_.push_back({id, mask, receiver, context});
}

void ReferenceBus::Start() {
    stopping_ = false;
    delivery_ = std::thread(&ReferenceBus::Deliver, this);
}

void ReferenceBus::Stop() {
    if (!delivery_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        // Set under queueLock_ so that the change cannot fall between the delivery thread's test
        // and its sleep, which would lose the notify.
        stopping_ = true;
    }
    queued_.notify_one();
    delivery_.join();
}

int32_t ReferenceBus::Post(const EventRecord& posted) {
    EventRecord record = posted;
    if (posted.Data != nullptr && posted.Length != 0) {
        record.Data = std::malloc(posted.Length);
        if (record.Data == nullptr) return POST_NO_MEMORY;
        std::memcpy(record.Data, posted.Data, posted.Length);
    } else {
        record.Data = nullptr;
        record.Length = 0;
    }
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        queue_.push_back(record);
    }
    queued_.notify_one();
    return POST_OK;
}

void ReferenceBus::Release(void* payload, uint32_t holder) {
    if (payload == nullptr) return;
    bool removed = false;
    bool held;
    {
        std::lock_guard<std::mutex> hold(holdLock_);
        auto [it, end] = holds_.equal_range(payload);
        while (it != end) {
            if (it->second == holder) {
                it = holds_.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
        held = inPass_ == payload || holds_.find(payload) != holds_.end();
    }
    if (removed && !held) std::free(payload);
}

void ReferenceBus::Deliver() {
    for (;;) {
        EventRecord record;
        {
            std::unique_lock<std::mutex> hold(queueLock_);
            queued_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
            // Woken by Stop with records left, the thread goes on delivering and ends only once
            // the queue is empty.
            if (queue_.empty()) return;
            record = queue_.front();
            queue_.pop_front();
        }
        DeliverOne(record);
    }
}

void ReferenceBus::DeliverOne(const EventRecord& record) {
    const uint32_t pattern = DeliveryPattern(record.Address);
    void* const payload = record.Data;
    for (const Entry& entry : receivers_) {
        // Every bit of the pattern has to be in the mask: 0x02000005 passes 0x0200000F but not
        // 0x02000004.
        if ((record.Flags & EVENT_CLASS_0) == 0 || (pattern & entry.mask) != pattern) continue;
        if (payload == nullptr) {
            entry.receiver(entry.context, record);
            continue;
        }
        std::multimap<void*, uint32_t>::iterator mine;
        {
            std::lock_guard<std::mutex> hold(holdLock_);
            inPass_ = payload;
            // Entered before the call, so that a release from another thread finds the hold even
            // before the receiver has returned.
            mine = holds_.emplace(payload, entry.id);
        }
        if (entry.receiver(entry.context, record) == 0) {
            std::lock_guard<std::mutex> hold(holdLock_);
            holds_.erase(mine);
        }
    }
    if (payload == nullptr) return;
    bool held;
    {
        std::lock_guard<std::mutex> hold(holdLock_);
        // Clearing inPass_ and looking for holds under one lock leaves one side to free the
        // buffer: this pass or the last release.
        inPass_ = nullptr;
        held = holds_.find(payload) != holds_.end();
    }
    if (!held) std::free(payload);
}

}  // namespace zv::bench
