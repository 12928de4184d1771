/*
 * Times messages through a broker between two libmosquitto clients, each with its own network
 * thread. The constructor returns once the subscription is acknowledged; Run then stamps each
 * publish while OnMessage, on the subscriber's thread, stamps each arrival under the same index.
 * The arrival that reaches the target stores its time, which is what Run polls for. Runs must
 * follow one another, because they share the counters and both stamp arrays.
 */
#include "raw_mqtt_pair.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <stdexcept>

#include "clock.h"
#include "mqtt_bridge/wire.h"

namespace zv::bench {

namespace {

// Slots in each stamp array: 1,048,576 of 8 bytes, so the two take about 16 MiB per pair.
constexpr uint32_t kMaxMessages = 1u << 20;

// The caller owns the returned client and ends it with Disconnect; on failure it is destroyed here
// before the throw. The library hands self back to every callback.
mosquitto* Connect(const std::string& id, int port, void* self) {
    mosquitto* client = mosquitto_new(id.c_str(), true, self);
    if (client == nullptr) throw std::runtime_error("mosquitto_new failed");
    // Must come before connecting: the library's default is MQTT 3.1.1, which has no user
    // properties.
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // As the bridge's client: small packets go out at once.
    mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect_bind_v5(client, "127.0.0.1", port, 30, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(client);
        throw std::runtime_error("a raw client could not connect to the broker");
    }
    return client;
}

// The order matters: loop_stop without force waits for the network thread, which ends because of
// the disconnect, and destroy must not run while that thread still uses the client.
void Disconnect(mosquitto* client) {
    if (client == nullptr) return;
    mosquitto_disconnect_v5(client, 0, nullptr);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

// Unique to this pair; padded to length when dressed.
std::string RawTopic(int qos, size_t length) {
    const std::string topic =
        "bench/raw/" + std::to_string(getpid()) + "/" + std::to_string(qos) + (length > 0 ? "d" : "");
    // Room is needed for a slash and at least one x, otherwise the topic stays as it is. With
    // process 1234, QoS 1 and length 40, "bench/raw/1234/1d" has 17 characters, so a slash and 22
    // x follow.
    return topic.size() + 1 < length ? topic + "/" + std::string(length - topic.size() - 1, 'x') : topic;
}

// The user properties of a bridged event of the benchmark's poster: three
// numbers of 8 hex digits and a Body of 16 bytes in hex.
mosquitto_property* RecordFields() {
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, mqttbridge::kPropertySource, "00000101");
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, mqttbridge::kPropertyFlags, "00000000");
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, mqttbridge::kPropertyHandle, "00000000");
    mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, mqttbridge::kPropertyBody,
                                       "0123456789abcdef0123456789abcdef");
    return properties;
}

}  // namespace

RawMqttPair::RawMqttPair(int port, int qos, size_t dressedTopicLength)
    : qos_(qos),
      topic_(RawTopic(qos, dressedTopicLength)),
      properties_(dressedTopicLength > 0 ? RecordFields() : nullptr),
      sentNs_(new std::atomic<int64_t>[kMaxMessages]),
      arrivedNs_(new std::atomic<int64_t>[kMaxMessages]),
      capacity_(kMaxMessages) {
    mosquitto_lib_init();
    // A broker drops a connected client when another arrives with the same ID, so process, QoS,
    // dressing and role all go into it.
    const std::string id = "zv-bench-raw-" + std::to_string(getpid()) + "-" + std::to_string(qos) +
                           (properties_ != nullptr ? "-dressed" : "");
    subscriber_ = Connect(id + "-sub", port, this);
    mosquitto_message_v5_callback_set(subscriber_, &RawMqttPair::OnMessage);
    // Set before subscribing, so the SUBACK, which is handled on the network thread, cannot be
    // missed.
    mosquitto_subscribe_v5_callback_set(subscriber_,
                                        [](mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
                                            static_cast<RawMqttPair*>(self)->subscribed_.store(true);
                                        });
    publisher_ = Connect(id + "-pub", port, this);
    if (mosquitto_subscribe_v5(subscriber_, nullptr, topic_.c_str(), qos_, 0, nullptr) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the raw subscriber could not subscribe");
    // Messages published before the subscription is in force would not be delivered, and Run would
    // wait for them in vain.
    const int64_t deadline = NowNs() + 10 * kNsPerSecond;
    while (!subscribed_.load()) {
        if (NowNs() > deadline) throw std::runtime_error("the raw subscriber got no SUBACK");
        SleepForNs(kNsPerMs);
    }
}

RawMqttPair::~RawMqttPair() {
    // Both network threads have ended before the properties and the stamp arrays go, so no
    // callback can touch freed members.
    Disconnect(publisher_);
    Disconnect(subscriber_);
    mosquitto_property_free_all(&properties_);
    mosquitto_lib_cleanup();
}

void RawMqttPair::OnMessage(mosquitto*, void* opaque, const mosquitto_message*, const mosquitto_property*) {
    const int64_t now = NowNs();
    auto* self = static_cast<RawMqttPair*>(opaque);
    const uint64_t index = self->received_.fetch_add(1);
    // One publisher and one subscriber at one QoS: messages arrive in the
    // order they were published, so the n-th arrival is the n-th message.
    if (index < self->capacity_) self->arrivedNs_[index].store(now, std::memory_order_relaxed);
    // The index counts from 0: with a target of 1000, the arrival with index 999 ends the run.
    // This store follows the arrival's own stamp, so Run sees all stamps once it sees a nonzero
    // time.
    if (index + 1 == self->target_.load()) self->lastArrivalNs_.store(now);
}

double RawMqttPair::Run(uint32_t events, uint32_t payload, int64_t pacingNs, std::vector<int64_t>* latencies) {
    // Zero events would never match the target and the wait would time out; more than the capacity
    // would write past sentNs_.
    if (events == 0 || events > capacity_) throw std::invalid_argument("raw client: bad message count");
    std::vector<unsigned char> bytes(payload);
    for (uint32_t i = 0; i < payload; ++i) bytes[i] = static_cast<unsigned char>(i * 13u);
    received_.store(0);
    lastArrivalNs_.store(0);
    target_.store(events);
    const int64_t first = NowNs();
    int64_t next = first;
    for (uint32_t i = 0; i < events; ++i) {
        if (pacingNs > 0) {
            // The first paced publish comes one interval after the start, so 1000 messages at 1 ms
            // take about a second plus the last latency, a little under 1000 per second.
            next += pacingNs;
            SleepUntilNs(next);
        }
        sentNs_[i].store(NowNs(), std::memory_order_relaxed);
        // The call may return before the message has left, so the latency includes time spent
        // queued in the client. The same property list serves every message and remains this
        // object's to free.
        const int rc = mosquitto_publish_v5(publisher_, nullptr, topic_.c_str(), static_cast<int>(payload),
                                            payload > 0 ? bytes.data() : nullptr, qos_, false, properties_);
        if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(std::string("raw publish: ") + mosquitto_strerror(rc));
    }
    // Counted from the last publish, so a long paced run does not use up the time allowed for
    // stragglers.
    const int64_t deadline = NowNs() + 30 * kNsPerSecond;
    while (lastArrivalNs_.load() == 0) {
        if (NowNs() > deadline)
            throw std::runtime_error("raw client: " + std::to_string(received_.load()) + " of " +
                                     std::to_string(events) + " messages arrived");
        SleepForNs(kRoundLookNs);
    }
    if (latencies != nullptr)
        for (uint32_t i = 0; i < events; ++i)
            latencies->push_back(arrivedNs_[i].load(std::memory_order_relaxed) -
                                 sentNs_[i].load(std::memory_order_relaxed));
    const double seconds = static_cast<double>(lastArrivalNs_.load() - first) / kNsPerSecond;
    return events / seconds;
}

}  // namespace zv::bench
