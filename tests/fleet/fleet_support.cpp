/*
 * Supplies what the fleet tests start from: configuration text, figures taken from the
 * environment, node indices and the go file.
 */
#include "fleet/fleet_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

std::string BridgeConfiguration(int port, const std::string& server, int qos, const std::string& host) {
    std::ostringstream text;
    text << "[broker]\n"
         << "host = " << host << "\n"
         << "port = " << port << "\n"
         << "keepalive = 5\n"
         << "[bridge]\n"
         << "server = " << server << "\n"
         << "qos = " << qos
         << "\n"
         // The fleet nodes' events: class 3, any address.
         << "outbound = 3:0xffffffff\n"
         << "inbound = all\n"
         << "queue_limit = 100000\n";
    return text.str();
}

uint32_t FleetFigure(const char* name, uint32_t inCi, uint32_t inLongMode) {
    // The test's own variable wins over both defaults, even in long mode. An empty value counts as
    // unset, and text that is no number gives 0.
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
        return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    const char* longMode = std::getenv("ZV_FLEET_LONG");
    // A value beginning with 0 keeps the CI figure, so ZV_FLEET_LONG=0 turns long mode off.
    return longMode != nullptr && *longMode != '\0' && *longMode != '0' ? inLongMode : inCi;
}

// The temporary stream closes at the end of the statement, so the file exists on return.
void Touch(const std::string& path) { std::ofstream(path) << "go\n"; }

std::vector<uint32_t> Indices(uint32_t count) {
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < count; ++i) indices.push_back(i);
    return indices;
}
