// A core of a fleet: the real executable (support/core_process.h) with the
// bridge plugin linked into its plugins folder, a copy of the fleet_node
// fixture, its own bridge configuration (through
// ZIZUVAVIZAV_MQTT_BRIDGE_CONF) and the node's settings.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/core_process.h"

// Where the bridge plugin is in the build; empty when it was not built.
std::string BridgePluginPath();

// What a fleet node posts, and to whom it listens.
struct NodeSettings {
    uint32_t index = 0;
    uint32_t nodes = 1;
    uint32_t events = 0;
    uint32_t rate = 0;  // per second; 0 back to back
    uint32_t payload = 64;
    std::string goFile;  // posting starts once it exists
};

class FleetCore {
public:
    explicit FleetCore(const std::string& bridgeConfiguration);

    bool Start(const NodeSettings& node);
    bool Running() { return process_.Alive(); }
    // The core's PID while it runs (to pause and resume it), else -1.
    pid_t pid() const { return process_.pid(); }
    // The exit status once its input ended; -1 when it had to be killed.
    int Stop() { return process_.Stop(); }

    std::string logPath() const { return process_.root() + "/node.log"; }
    std::string Error() const { return process_.Err(); }

private:
    CoreProcess process_;
    std::string configuration_;
};
