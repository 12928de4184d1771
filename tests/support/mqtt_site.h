// One server of a bridged site for tests: a real core (CoreProcess) with
// the mqtt_bridge plugin linked in, its own bridge configuration (through
// ZIZUVAVIZAV_MQTT_BRIDGE_CONF) and the mqtt_probe fixture, which posts what
// Command() writes and logs what it receives (tests/mqtt_bridge/mqtt_probe.c).
//
// Needs ZV_MQTT_BRIDGE (the built plugin) defined by the test target.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/core_process.h"

// The bridge's ID, the Source of everything it posts.
inline constexpr const char* kBridgeSource = "4d515454";
inline constexpr const char* kProbeSource = "50524f42";

// A configuration for server on the broker at 127.0.0.1:port: every local
// event and request goes out (unless extra has outbound rules of its own),
// requests time out after two seconds. extra is appended as it is, in the
// [bridge] section unless it opens another (sections may repeat).
std::string BridgeConfigText(const std::string& server, int port, const std::string& extra = "");

class MqttSite {
public:
    // configuration: the whole file, as BridgeConfigText makes it.
    explicit MqttSite(std::string configuration);

    CoreProcess& core() { return core_; }
    std::string configPath() const { return core_.root() + "/mqtt-bridge.conf"; }

    // Writes the configuration (unless writeConfiguration is false: the
    // test wrote or removed it) and starts the core; waits until the probe
    // is open, so every plugin has loaded.
    bool Start(bool writeConfiguration = true);
    // Until the bridge has connected and subscribed.
    bool WaitSubscribed(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Writes one command line for the probe.
    bool Command(const std::string& line);
    int Stop() { return core_.Stop(); }

    // The probe's log lines written so far, each whole: a line still being
    // written is left out until its newline is there.
    std::vector<std::string> LogLines() const;
    // Waits until a probe log line contains every one of texts; returns it
    // (empty on time-out).
    std::string WaitForLine(const std::vector<std::string>& texts,
                            std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;
    // The log lines that contain every one of texts.
    std::vector<std::string> LinesWith(const std::vector<std::string>& texts) const;

private:
    std::string configuration_;
    CoreProcess core_;
    std::string fifo_, log_;
};

// The probe's payload "pattern:<n>" in hex, as its log shows it.
std::string PatternHex(size_t length);
// A counter from the bridge's closing "counters:" line ("bad topic" etc.);
// -1 when absent.
long BridgeCounter(const std::string& stderrText, const std::string& name);
