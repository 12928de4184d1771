/*
 * Turns a node's text log into a NodeLog and weighs it against the sequences its senders were to
 * post. ReadNodeLog parses the whole file at each call and keeps no state, so a test can poll a
 * log that is still growing. Count then sorts the numbers it collected into the figures of a
 * Tally, which += adds up over several nodes.
 */
#include "fleet/fleet_log.h"

#include <fstream>
#include <set>
#include <sstream>

// A file that cannot be opened gives a default NodeLog, neither ready nor done, so polling may
// begin before the node has written anything.
NodeLog ReadNodeLog(const std::string& path) {
    NodeLog log;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "e") {
            uint32_t sender = 0, seq = 0;
            if (fields >> sender >> seq) {
                log.events[sender].push_back(seq);
                ++log.received;
            } else {
                log.damaged.push_back(line);  // a line cut short
            }
        } else if (kind == "ready") {
            log.ready = true;
        } else if (kind == "done") {
            // Holds only if both numbers could be read.
            log.done = static_cast<bool>(fields >> log.posted >> log.refused);
        } else if (kind == "b") {
            log.damaged.push_back(line);
        } else if (kind == "f") {
            // Counted in the "done" line.
        } else if (!line.empty()) {
            log.damaged.push_back(line);
        }
    }
    return log;
}

Tally& Tally::operator+=(const Tally& other) {
    expected += other.expected;
    received += other.received;
    lost += other.lost;
    duplicated += other.duplicated;
    outOfOrder += other.outOfOrder;
    echoes += other.echoes;
    foreign += other.foreign;
    damaged += other.damaged;
    return *this;
}

std::string Tally::Describe() const {
    std::ostringstream text;
    text << "expected " << expected << ", received " << received << ", lost " << lost << ", duplicated " << duplicated
         << ", out of order " << outOfOrder << ", echoed " << echoes << ", foreign " << foreign << ", damaged "
         << damaged;
    return text.str();
}

// With perSender 5 and the numbers 0, 2, 1, 2, 7 from one sender, received is 5, out of order 1
// (the 1 after the 2), duplicated 1, foreign 1 (the 7) and lost 2 (3 and 4).
Tally Count(const NodeLog& log, uint32_t self, const std::vector<uint32_t>& senders, uint32_t perSender) {
    Tally tally;
    tally.damaged = log.damaged.size();
    for (const auto& [sender, seqs] : log.events) {
        // The receiver itself counts as known even when senders leaves it out, so its events are
        // echoes and not foreign as well.
        bool known = sender == self;
        for (uint32_t s : senders) known = known || s == sender;
        if (!known) tally.foreign += seqs.size();
    }
    if (auto own = log.events.find(self); own != log.events.end()) tally.echoes = own->second.size();
    for (uint32_t sender : senders) {
        if (sender == self) continue;
        tally.expected += perSender;
        auto found = log.events.find(sender);
        if (found == log.events.end()) {
            tally.lost += perSender;
            continue;
        }
        std::set<uint32_t> seen;
        // Signed and wider than the numbers, so that -1 lies below a first number of 0.
        int64_t highest = -1;
        for (uint32_t seq : found->second) {
            ++tally.received;
            if (seq >= perSender) {
                ++tally.foreign;
                continue;
            }
            if (!seen.insert(seq).second) {
                ++tally.duplicated;
                continue;
            }
            if (static_cast<int64_t>(seq) < highest) ++tally.outOfOrder;
            if (static_cast<int64_t>(seq) > highest) highest = seq;
        }
        // Cannot wrap: seen holds only distinct numbers below perSender.
        tally.lost += perSender - seen.size();
    }
    return tally;
}
