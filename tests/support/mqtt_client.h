// A plain MQTT 5 client for tests (libmosquitto): publishes what a test
// makes up, at QoS 1, waiting (bounded) for the broker to take it, and
// collects what its subscriptions deliver. Links libmosquitto.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;

struct MqttReceived {
    std::string topic;
    std::string payload;
    bool retained = false;
    std::vector<std::pair<std::string, std::string>> properties;  // user properties
};

class MqttTestClient {
public:
    MqttTestClient(int port, const std::string& clientId = "zv-test-client");
    ~MqttTestClient();
    MqttTestClient(const MqttTestClient&) = delete;
    MqttTestClient& operator=(const MqttTestClient&) = delete;

    bool connected() const { return connected_; }

    bool Publish(const std::string& topic, const std::string& payload,
                 const std::vector<std::pair<std::string, std::string>>& properties = {}, bool retain = false);
    // Subscribes and waits for the broker's acknowledgement.
    bool Subscribe(const std::string& filter);

    std::vector<MqttReceived> Received();
    // Waits until a message on topic arrived whose payload is payload (any
    // payload when empty); the latest such message.
    bool WaitFor(const std::string& topic, const std::string& payload, MqttReceived* got = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15));

private:
    mosquitto* client_ = nullptr;
    bool connected_ = false;
    std::mutex lock_;
    int acknowledged_ = 0;
    int subscribed_ = 0;
    std::vector<MqttReceived> received_;
};
