#include "outbound_queue.h"

namespace mqttbridge {

bool OutboundQueue::Push(std::shared_ptr<OutboundMessage> message) {
    bool dropped = false;
    if (size() >= limit_ && !waiting_.empty()) {
        waiting_.pop_front();
        dropped = true;
    }
    waiting_.push_back(std::move(message));
    return dropped;
}

std::shared_ptr<OutboundMessage> OutboundQueue::TakeNext(size_t maxInFlight) {
    if (waiting_.empty() || inFlight_.size() >= maxInFlight) return nullptr;
    std::shared_ptr<OutboundMessage> next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

}  // namespace mqttbridge
