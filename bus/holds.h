// Who still holds each payload buffer the bus copied. A buffer is freed by
// whoever removes its last hold; the table itself never frees a buffer.
//
// Holders are keyed wider than plugin IDs so that the core's own hold for a
// delivery pass can never be mistaken for the hold of a plugin, even one
// that declared CORE_ID as its ID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "threads/mutex.h"

using HolderKey = uint64_t;

constexpr HolderKey PluginHolder(uint32_t pluginId) { return pluginId; }
inline constexpr HolderKey kCorePassHolder = HolderKey{1} << 32;

struct DropResult {
    bool removedAny;    // the holder had at least one hold on the payload
    bool heldByNobody;  // no hold of anyone remains on it
};

class HoldTable {
public:
    HoldTable();
    HoldTable(const HoldTable&) = delete;
    HoldTable& operator=(const HoldTable&) = delete;

    // Records one hold; nothing for a null payload.
    void AddHold(void* payload, HolderKey holder);
    // Removes every hold of holder on payload. A null payload answers
    // {false, true} without taking the lock.
    DropResult DropHolds(void* payload, HolderKey holder);

    // Holds on payload right now; for tests and diagnostics.
    size_t CountHolds(void* payload);

private:
    using Table = std::multimap<void*, HolderKey>;

    threads::mutex holdLock_;
    Table holds_;
    // Nodes of removed holds, reused by later holds so that a steady stream
    // of deliveries allocates nothing here.
    std::vector<Table::node_type> spare_;
};
