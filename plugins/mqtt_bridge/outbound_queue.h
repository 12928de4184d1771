// Messages on their way to the broker, each counted until the broker has
// taken it (PUBACK at QoS 1, the write at QoS 0), so that the bound holds
// what was accepted and not yet delivered. Bounded: when full, the oldest
// message not yet handed to the client library is dropped. A message handed
// to the library is kept by the library itself (its session outlives a
// lost connection, and it sends again what was not acknowledged), so from
// then on only its mid is kept here.
//
// Not locked itself: the bridge's queue lock guards it. Only the holder of
// the bridge's publish lock hands messages over, one call at a time.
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
    // A large payload Write kept in the core's buffer (Keep) instead of
    // copying it into payload; given back once libmosquitto has its copy,
    // or when the message is dropped.
    void* kept = nullptr;
    uint32_t keptLength = 0;
};

class OutboundQueue {
public:
    explicit OutboundQueue(size_t limit) : limit_(limit) {}

    // Queues message; returns the oldest one when it had to be dropped.
    std::shared_ptr<OutboundMessage> Push(std::shared_ptr<OutboundMessage> message);
    // The oldest waiting message, taken off the waiting line; null when none
    // waits or maxInFlight are handed already.
    std::shared_ptr<OutboundMessage> TakeNext(size_t maxInFlight);
    // Before a message is handed to the client library: its acknowledgement
    // may come back on the network thread before the call returns its mid.
    void BeginHanding() { handing_ = true; }
    // The library took the message under mid: in flight, unless its
    // acknowledgement has come already; returns that acknowledgement's
    // reason code, or -1 when none has come.
    int Handed(int mid);
    // Nothing is in flight after all (refused, or QoS 0).
    void NotHanded();
    // The library refused the message: it goes back to the head of the line.
    void Return(std::shared_ptr<OutboundMessage> message);
    // The broker acknowledged mid; false when mid is not in flight (not ours,
    // or being handed over right now: then Handed gets the reason).
    bool Acknowledged(int mid, int reason);

    // Everything still waiting, taken off the line (at stop).
    std::deque<std::shared_ptr<OutboundMessage>> TakeWaiting() {
        std::deque<std::shared_ptr<OutboundMessage>> taken;
        taken.swap(waiting_);
        return taken;
    }

    size_t size() const { return waiting_.size() + inFlight_.size(); }
    size_t waiting() const { return waiting_.size(); }
    size_t inFlight() const { return inFlight_.size(); }
    size_t limit() const { return limit_; }

private:
    size_t limit_;
    std::deque<std::shared_ptr<OutboundMessage>> waiting_;
    std::unordered_set<int> inFlight_;
    bool handing_ = false;
    std::vector<std::pair<int, int>> earlyAcks_;  // mid, reason: while handing_
};

}  // namespace mqttbridge
