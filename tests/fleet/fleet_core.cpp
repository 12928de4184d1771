/*
 * Lays out a core's folder on construction, with its configuration and both plugins, and passes
 * the node's settings as environment variables on Start().
 */
#include "fleet/fleet_core.h"

#include <filesystem>

std::string BridgePluginPath() {
    const std::string path = ZV_BRIDGE_PLUGIN;
    return std::filesystem::exists(path) ? path : std::string();
}

// process_ has to stay declared before configuration_, whose initializer already uses it to write
// the file and keeps the path for Start().
FleetCore::FleetCore(const std::string& bridgeConfiguration)
    : configuration_(process_.WriteFile("mqtt-bridge.conf", bridgeConfiguration)) {
    process_.Link(BridgePluginPath(), "mqtt_bridge.so");
    process_.folder().Install("fleet_node", "fleet_node.so");
}

bool FleetCore::Start(const NodeSettings& node) {
    return process_.Start({
        "ZIZUVAVIZAV_MQTT_BRIDGE_CONF=" + configuration_,
        "ZV_FLEET_LOG=" + logPath(),
        "ZV_FLEET_INDEX=" + std::to_string(node.index),
        "ZV_FLEET_NODES=" + std::to_string(node.nodes),
        "ZV_FLEET_EVENTS=" + std::to_string(node.events),
        "ZV_FLEET_RATE=" + std::to_string(node.rate),
        "ZV_FLEET_PAYLOAD=" + std::to_string(node.payload),
        "ZV_FLEET_GO=" + node.goFile,
    });
}
