/*
 * Keeps a waiting line of whole messages and a set of mids in flight, which together make up
 * size(). The caller takes a message with TakeNext, calls BeginHanding before the library call,
 * and ends with Handed, NotHanded or Return, which forget early acknowledgements.
 */
#include "outbound_queue.h"

namespace mqttbridge {

std::shared_ptr<OutboundMessage> OutboundQueue::Push(std::shared_ptr<OutboundMessage> message) {
    std::shared_ptr<OutboundMessage> dropped;
    // With a limit of 100, none waiting and 100 in flight, nothing can be dropped: the new message
    // is still queued and size() becomes 101.
    if (size() >= limit_ && !waiting_.empty()) {
        dropped = std::move(waiting_.front());
        waiting_.pop_front();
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

int OutboundQueue::Handed(int mid) {
    int reason = -1;
    for (const auto& [acknowledged, code] : earlyAcks_)
        if (acknowledged == mid) reason = code;
    // Any other early acknowledgement was for a message not handed by us.
    earlyAcks_.clear();
    handing_ = false;
    if (reason < 0) inFlight_.insert(mid);
    return reason;
}

void OutboundQueue::NotHanded() {
    earlyAcks_.clear();
    handing_ = false;
}

void OutboundQueue::Return(std::shared_ptr<OutboundMessage> message) {
    NotHanded();
    waiting_.push_front(std::move(message));
}

bool OutboundQueue::Acknowledged(int mid, int reason) {
    if (inFlight_.erase(mid) > 0) return true;
    if (handing_) earlyAcks_.emplace_back(mid, reason);
    return false;
}

}  // namespace mqttbridge
