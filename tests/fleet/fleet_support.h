// What the fleet tests share: a bridge configuration for one core, the
// test's figures, and bounded waits on the nodes' logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fleet/fleet_core.h"
#include "fleet/fleet_log.h"
#include "support/scratch_folder.h"

// The bridge's configuration for a core named server on the broker at
// host:port, sending and taking the fleet nodes' events at qos.
std::string BridgeConfiguration(int port, const std::string& server, int qos = 1,
                                const std::string& host = "127.0.0.1");

// The fleet size and work a test runs with: its CI figures unless
// ZV_FLEET_LONG is set (then the long ones), each overridable by its own
// variable (name), e.g. ZV_FLEET_CORES=50.
uint32_t FleetFigure(const char* name, uint32_t inCi, uint32_t inLongMode);

// Polls every node's log until done(log) holds for all of them, or limit
// passes, or a core has ended; true when all hold.
template <class Done>
bool WaitForNodes(std::vector<FleetCore*> cores, Done done, std::chrono::milliseconds limit);

// Creates the file the nodes wait for before they post.
void Touch(const std::string& path);

// The indices 0..count-1.
std::vector<uint32_t> Indices(uint32_t count);

#include "fleet/fleet_support_wait.h"
