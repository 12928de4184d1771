// One run of a fleet whose nodes are up: what every fleet test checks of
// it, wherever its cores and brokers live.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fleet/fleet_core.h"

struct FleetWork {
    uint32_t events = 0;  // each node's sequence
    uint32_t rate = 0;    // per second
    std::string goFile;   // the nodes post once it exists
};

// What node index of a fleet of nodes posts and waits for, doing work.
NodeSettings NodeOf(const FleetWork& work, uint32_t index, uint32_t nodes);

std::vector<FleetCore*> Pointers(const std::vector<std::unique_ptr<FleetCore>>& cores);

// Waits until every node has heard every other's beacon, releases them all,
// waits (bounded by the work) until each has every other's sequence, and
// expects each event exactly once, in its sender's order, none back at its
// sender and none refused; then stops the cores and expects each to exit 0.
// Prints one line of figures headed by what. brokerLog is shown when the
// fleet does not come together.
void RunFleetAndExpectEveryEventOnce(const std::vector<FleetCore*>& cores, const FleetWork& work,
                                     const std::string& what, const std::function<std::string()>& brokerLog);
