/*
 * Wraps a libmosquitto client whose network loop runs on a thread of its own. The callbacks run on
 * that thread and only raise counters or store messages under lock_. Publish and Subscribe send
 * from the test's thread and then poll a counter until it moves, and WaitFor polls the stored
 * messages in the same way. The counters do not tell requests apart, so calls that wait must come
 * one after another.
 */
#include "support/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>

#include "support/wait.h"

MqttTestClient::MqttTestClient(int port, const std::string& clientId) {
    mosquitto_lib_init();
    // Passing this as the user data is what lets the captureless callbacks find their object. The
    // object must therefore stay at one address, which the deleted copy operations ensure.
    client_ = mosquitto_new(clientId.c_str(), true, this);
    if (client_ == nullptr) return;
    // Has to be set before connecting: user properties exist only in MQTT 5.
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_publish_v5_callback_set(client_, [](mosquitto*, void* self, int, int, const mosquitto_property*) {
        auto* me = static_cast<MqttTestClient*>(self);
        std::lock_guard<std::mutex> lock(me->lock_);
        ++me->acknowledged_;
    });
    mosquitto_subscribe_v5_callback_set(client_,
                                        [](mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
                                            auto* me = static_cast<MqttTestClient*>(self);
                                            std::lock_guard<std::mutex> lock(me->lock_);
                                            ++me->subscribed_;
                                        });
    mosquitto_message_v5_callback_set(
        client_, [](mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* properties) {
            auto* me = static_cast<MqttTestClient*>(self);
            MqttReceived got;
            got.topic = message->topic;
            if (message->payloadlen > 0)
                got.payload.assign(static_cast<const char*>(message->payload), message->payloadlen);
            got.retained = message->retain;
            char* name = nullptr;
            char* value = nullptr;
            // The first read starts at the head of the list; later ones continue from the entry
            // last found and skip it, so a name that occurs twice gives two pairs in their order.
            // Each hit hands over newly allocated strings, which are freed once copied.
            for (const mosquitto_property* at =
                     mosquitto_property_read_string_pair(properties, MQTT_PROP_USER_PROPERTY, &name, &value, false);
                 at != nullptr;
                 at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name, &value, true)) {
                got.properties.emplace_back(name, value);
                std::free(name);
                std::free(value);
            }
            // The message is put together first, so the lock is held only for the append.
            std::lock_guard<std::mutex> lock(me->lock_);
            me->received_.push_back(std::move(got));
        });
    // The callbacks are all set before the loop thread starts, so none can be missed. Success
    // means the connection was opened and the thread runs; the broker's reply to the CONNECT is
    // not waited for.
    connected_ = mosquitto_connect_bind_v5(client_, "127.0.0.1", port, 10, nullptr, nullptr) == MOSQ_ERR_SUCCESS &&
                 mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
}

MqttTestClient::~MqttTestClient() {
    if (client_ != nullptr) {
        // The order matters: the disconnect lets the loop thread end, the unforced stop joins it,
        // and only then may the client it was using be destroyed.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    mosquitto_lib_cleanup();
}

bool MqttTestClient::Publish(const std::string& topic, const std::string& payload,
                             const std::vector<std::pair<std::string, std::string>>& properties, bool retain) {
    mosquitto_property* list = nullptr;
    for (const auto& [name, value] : properties)
        mosquitto_property_add_string_pair(&list, MQTT_PROP_USER_PROPERTY, name.c_str(), value.c_str());
    // Read before sending, because the acknowledgement can arrive before the wait begins. With 4
    // counted here, the wait ends at 5 even if that was reached at once.
    int before = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        before = acknowledged_;
    }
    const int rc = mosquitto_publish_v5(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), 1, retain, list);
    // The library does not take over the caller's list, so it is freed here whether or not the
    // publish succeeded.
    mosquitto_property_free_all(&list);
    return rc == MOSQ_ERR_SUCCESS && WaitUntil([&] {
               std::lock_guard<std::mutex> lock(lock_);
               return acknowledged_ > before;
           });
}

bool MqttTestClient::Subscribe(const std::string& filter) {
    int before = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        before = subscribed_;
    }
    return mosquitto_subscribe_v5(client_, nullptr, filter.c_str(), 1, 0, nullptr) == MOSQ_ERR_SUCCESS &&
           WaitUntil([&] {
               std::lock_guard<std::mutex> lock(lock_);
               return subscribed_ > before;
           });
}

std::vector<MqttReceived> MqttTestClient::Received() {
    // Returns a copy made under the lock, so the caller can go through it while new messages
    // arrive.
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
}

bool MqttTestClient::WaitFor(const std::string& topic, const std::string& payload, MqttReceived* got,
                             std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(lock_);
            // Searches from the newest message back. Messages that came before the call count too,
            // so a match already stored returns at once. On time-out got is left untouched.
            for (auto it = received_.rbegin(); it != received_.rend(); ++it)
                if (it->topic == topic && (payload.empty() || it->payload == payload)) {
                    if (got != nullptr) *got = *it;
                    return true;
                }
            return false;
        },
        timeout);
}
