// The raw client the bridge is compared with: one libmosquitto publisher
// and one subscriber, MQTT 5, on the same broker, carrying the same payload
// sizes at the same QoS with nothing around them. Dressed, each message
// also carries what the bridge's does (a topic of the same length, the
// record's fields as the same user properties): the broker then moves the
// same bytes for both, and what is left between the two is the bridge's
// own work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace zv::bench {

// How often a driver that waits for the end of a bridge row's round looks,
// for the raw pair and the bridge alike. Figures come from the clients' and
// plugins' own stamps, so this only bounds how soon the next round starts;
// a driver that woke every 100 µs through a whole round took a share of the
// two processors the round ran on, and lowered the bridge's figures.
inline constexpr int64_t kRoundLookNs = 2 * kNsPerMs;

class RawMqttPair {
public:
    // Connects both clients and subscribes; throws std::runtime_error when
    // the broker does not answer in time. A dressed topic length above 0
    // dresses every message, on a topic of that length.
    RawMqttPair(int port, int qos, size_t dressedTopicLength);
    ~RawMqttPair();
    RawMqttPair(const RawMqttPair&) = delete;
    RawMqttPair& operator=(const RawMqttPair&) = delete;

    // Publishes events messages of payload bytes, back to back or one per
    // pacingNs, and waits until the subscriber has them all. Returns the
    // messages per second from the first publish to the last arrival;
    // fills latencies (publish call to arrival, one per message) when given.
    // Throws when messages are missing.
    double Run(uint32_t events, uint32_t payload, int64_t pacingNs, std::vector<int64_t>* latencies);

private:
    static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message,
                          const mosquitto_property* properties);

    int qos_;
    std::string topic_;
    mosquitto_property* properties_ = nullptr;  // the record's fields, when dressed
    mosquitto* publisher_ = nullptr;
    mosquitto* subscriber_ = nullptr;
    std::atomic<bool> subscribed_{false};
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> target_{0};
    std::atomic<int64_t> lastArrivalNs_{0};
    std::unique_ptr<std::atomic<int64_t>[]> sentNs_;
    std::unique_ptr<std::atomic<int64_t>[]> arrivedNs_;
    uint32_t capacity_ = 0;
};

}  // namespace zv::bench
