// What a fleet node wrote down (see tests/fixtures/fleet_node.c), and the
// figures a test draws from it: events lost, duplicated, out of order,
// echoed back to their sender, damaged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct NodeLog {
    bool ready = false;
    bool done = false;
    uint32_t posted = 0;
    uint32_t refused = 0;                              // posts the node's own core refused
    std::map<uint32_t, std::vector<uint32_t>> events;  // sender -> sequence numbers as received
    std::vector<std::string> damaged;                  // "b ..." lines
    uint64_t received = 0;                             // sound events from other nodes, all senders
};

NodeLog ReadNodeLog(const std::string& path);

struct Tally {
    uint64_t expected = 0;    // events that should have arrived
    uint64_t received = 0;    // events that did, duplicates included
    uint64_t lost = 0;        // expected and never received
    uint64_t duplicated = 0;  // received more than once (each extra copy)
    uint64_t outOfOrder = 0;  // first copies that came after a later number of the same sender
    uint64_t echoes = 0;      // the receiver's own events, come back to it
    uint64_t foreign = 0;     // numbers no sender posted
    uint64_t damaged = 0;

    Tally& operator+=(const Tally& other);
    std::string Describe() const;
};

// The receiver's tally of the senders' sequences 0..perSender-1, for every
// sender but itself; its own index counts as echoes.
Tally Count(const NodeLog& log, uint32_t self, const std::vector<uint32_t>& senders, uint32_t perSender);
