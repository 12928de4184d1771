// Messages on their way to the broker, each counted until the broker has
// taken it (PUBACK at QoS 1, the write at QoS 0), so that the bound holds
// what was accepted and not yet delivered. Bounded: when full, the oldest
// message not yet handed to the client library is dropped. A message handed
// to the library is kept by the library itself (its session outlives a
// lost connection, and it sends again what was not acknowledged), so from
// then on only its mid is kept here.
//
// Not locked itself: the bridge's publish lock guards it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mqttbridge {

struct OutboundMessage {
    std::string topic;
    std::vector<uint8_t> payload;
    std::vector<std::pair<std::string, std::string>> properties;  // user properties
    bool retain = false;
};

class OutboundQueue {
public:
    explicit OutboundQueue(size_t limit) : limit_(limit) {}

    // Queues message; true when that took dropping the oldest one.
    bool Push(std::shared_ptr<OutboundMessage> message);
    // The oldest waiting message, taken off the waiting line; null when none
    // waits or maxInFlight are handed already.
    std::shared_ptr<OutboundMessage> TakeNext(size_t maxInFlight);
    // The client library took a message under mid.
    void Handed(int mid) { inFlight_.insert(mid); }
    // The client library refused it: it goes back to the head of the line.
    void Return(std::shared_ptr<OutboundMessage> message) { waiting_.push_front(std::move(message)); }
    // The broker has it; false when mid was not ours.
    bool Acknowledged(int mid) { return inFlight_.erase(mid) > 0; }

    size_t size() const { return waiting_.size() + inFlight_.size(); }
    size_t waiting() const { return waiting_.size(); }
    size_t inFlight() const { return inFlight_.size(); }
    size_t limit() const { return limit_; }

private:
    size_t limit_;
    std::deque<std::shared_ptr<OutboundMessage>> waiting_;
    std::unordered_set<int> inFlight_;
};

}  // namespace mqttbridge
