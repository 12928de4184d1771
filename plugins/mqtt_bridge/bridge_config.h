// The bridge's configuration: what the INI file says, checked and with the
// defaults filled in. Reading it never touches the network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mqttbridge {

// One outbound rule: a record matches when, for one of these class bits set
// in its Flags, every bit of its address pattern is inside mask.
struct OutboundRule {
    uint32_t classBits = 0;  // EVENT_CLASS_* bits
    uint32_t mask = 0;
};

// Events of server land in the address range (address & ~mask) | base.
struct Remap {
    std::string server;
    uint32_t base = 0;
    uint32_t mask = 0;
};

struct BrokerAddress {
    std::string host;
    int port = 0;  // 0: the [broker] port
};

struct BridgeConfig {
    std::string path;  // the file read

    std::vector<BrokerAddress> brokers;
    int port = 1883;
    int keepalive = 30;
    std::string username;
    std::string passwordFile;
    std::string password;  // read from passwordFile
    std::string clientId;

    std::string caFile, certFile, keyFile;
    bool verify = true;

    std::string server;
    std::string topicPrefix = "zizuvavizav";
    int qos = 1;
    std::vector<OutboundRule> outbound;
    bool inboundAll = true;
    std::vector<std::string> inbound;
    std::vector<Remap> remaps;
    uint32_t maxPayload = 1024u * 1024u;
    uint32_t queueLimit = 10000;
    uint32_t requestTimeout = 10;
    // How requests from other servers are posted here.
    uint32_t requestClassBits = 0x4FFu;
    uint32_t requestAddress = 0;
    uint32_t pluginId = 0x4D515454u;  // "MQTT"

    bool UsesTls() const { return !caFile.empty(); }
    bool Accepts(const std::string& remote) const;
};

// LoadError codes; the log line that refuses the plugin names its code.
enum ConfigErrorCode : int32_t {
    kConfigUnreadable = 1,  // the file is missing or cannot be read
    kConfigSyntax = 2,      // a line is neither [section] nor key = value
    kConfigUnknownKey = 3,  // a section or key this bridge does not know
    kConfigBadValue = 4,    // a value out of range or of the wrong form
    kConfigMissing = 5,     // a required key is not set
    kConfigFileNamed = 6,   // a file the configuration names cannot be read
    kClientSetup = 7,       // the MQTT client refused the settings
};

struct ConfigResult {
    int32_t code = 0;  // 0: read and valid
    std::string message;
};

// Reads path into config. On failure the message is one line naming the
// file, the line and the key.
ConfigResult ReadBridgeConfig(const std::string& path, BridgeConfig& config);

// Parses "classes:mask" ("0,2-4:0x02000001", "all:0xffffffff").
bool ParseOutboundRule(const std::string& text, OutboundRule& rule);

}  // namespace mqttbridge
