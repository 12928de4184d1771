/*
 * Fills statistics blocks that belong to the calling plugin. ReadStatistics checks the block
 * headers, obtains the running core through a CorePass, then builds each plugin's figures in a
 * local block and copies them out while visiting the table. The core's own block follows last,
 * because it needs the plugin count found during that visit.
 */
#include "host/statistics.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "bus/call_clock.h"
#include "host/core.h"
#include "host/host_callback.h"

// Plugins cast the looked-up address to this type, so a mismatch would go unnoticed at run time;
// here it stops the build.
static_assert(std::is_same_v<decltype(&ZizuvavizavReadStatistics), ReadStatisticsFunction>);
static_assert(std::string_view(ZIZUVAVIZAV_STATISTICS_SYMBOL) == "ZizuvavizavReadStatistics");

namespace zv {

namespace {

// Copied rather than dereferenced: a caller's element size of 409 is accepted and puts the second
// element at an unaligned address.
BlockHeader HeaderAt(const void* block) {
    BlockHeader header;
    std::memcpy(&header, block, sizeof header);
    return header;
}

// A larger Size passes, so callers with a longer block are still served; of Version only 0 is
// refused.
bool Acceptable(const BlockHeader& header, size_t versionOneSize) {
    return header.Size >= versionOneSize && header.Version != 0;
}

// Every block the caller handed over is one this core can fill: large
// enough for version 1, a version set, the elements all alike.
bool BlocksAcceptable(const CoreStatistics* core, const PluginStatistics* plugins, uint32_t capacity) {
    if (core == nullptr || !Acceptable(HeaderAt(core), sizeof(CoreStatistics))) return false;
    if (capacity == 0) return true;
    if (plugins == nullptr) return false;
    const BlockHeader first = HeaderAt(plugins);
    if (!Acceptable(first, sizeof(PluginStatistics))) return false;
    const char* element = reinterpret_cast<const char*>(plugins);
    for (uint32_t i = 1; i < capacity; ++i) {
        // Steps by the caller's Size, not this core's sizeof: with 424-byte elements the third
        // starts at byte 848.
        element += first.Size;
        const BlockHeader header = HeaderAt(element);
        if (header.Size != first.Size || header.Version != first.Version) return false;
    }
    return true;
}

// Copies what this core filled into the caller's block, as far as both
// reach; the caller's Size and Version stay as preset, and whatever a
// larger block holds beyond this version stays as the caller left it.
template <class Block>
void HandOver(const Block& filled, void* callers, uint32_t callersSize) {
    // BlocksAcceptable has already required at least version 1's size, so subtracting the header
    // cannot wrap. For a 424-byte element, 408 bytes are covered and 400 copied, starting at
    // offset 8.
    const size_t covered = std::min<size_t>(callersSize, sizeof filled);
    std::memcpy(static_cast<char*>(callers) + sizeof(BlockHeader),
                reinterpret_cast<const char*>(&filled) + sizeof(BlockHeader), covered - sizeof(BlockHeader));
}

void FillPlugin(const PluginRecord& record, const CallPeriod& now, PluginStatistics& out) {
    out.ID = record.info.ID;
    // Keeps one byte for the terminator: a 300-byte name is cut to 255 bytes.
    const size_t fileBytes = std::min(record.fileName.size(), sizeof out.File - 1);
    std::memcpy(out.File, record.fileName.data(), fileBytes);
    out.File[fileBytes] = '\0';
    // Without counters the ID and file name are still reported; the rest stays zero from the
    // caller's initialisation.
    if (!record.calls) return;
    const PluginCalls& calls = *record.calls;
    const PluginFigures& figures = calls.figures;
    out.Opened = figures.Opened() ? 1 : 0;
    // Tests the value just stored instead of asking again, so both fields agree even if Open
    // finishes in between.
    out.OpenCode = out.Opened ? figures.OpenCode() : 0;
    out.LoadMillis = figures.LoadMillis();
    out.OpenMillis = figures.OpenMillis();
    // A negative count would turn into a huge unsigned number in the cast, hence the floor of 0.
    out.CallsRunning = static_cast<uint32_t>(std::max(calls.running.load(std::memory_order_relaxed), 0));
    for (uint32_t kind = 0; kind < ENTRY_KIND_COUNT; ++kind) out.Calls[kind] = figures.Calls(kind);
    out.DeliveryNanos = figures.DeliveryTimes().TotalNanos();
    figures.DeliveryTimes().ReadSlowest(now, out.SlowestNanos);
}

void FillCore(const Core& core, uint32_t pluginCount, CoreStatistics& out) {
    const BusFigures bus = core.bus.Figures();
    out.PluginCount = pluginCount;
    out.UptimeMillis = core.UptimeMillis();
    out.EventsPosted = bus.eventsPosted;
    out.EventsDelivered = bus.eventsDelivered;
    out.DeliveryCalls = bus.deliveryCalls;
    out.PostsDropped = bus.postsDropped;
    out.PostsRefused = bus.postsRefused;
    out.RequestsPosted = bus.requestsPosted;
    out.RequestsFannedOut = bus.requestsFannedOut;
    out.CancelsPosted = bus.cancelsPosted;
    out.ReleasesPosted = bus.releasesPosted;
    out.DeliveryPasses = bus.deliveryPasses;
    out.QueueLength = bus.queueLength;
    out.QueueHighWater = bus.queueHighWater;
    out.QueueBytes = bus.queueBytes;
    out.QueueLimitBytes = bus.queueLimitBytes;
    out.HeldBytes = bus.heldBytes;
    out.HoldCount = bus.holdCount;
    out.HandlesInFlight = bus.handlesInFlight;
    out.HandlesCancelled = bus.handlesCancelled;
    out.HandlesUsed = bus.handlesUsed;
}

int32_t ReadStatistics(CoreStatistics* core, PluginStatistics* plugins, uint32_t capacity) {
    // Comes before any write, so a refused call leaves the caller's blocks untouched.
    if (!BlocksAcceptable(core, plugins, capacity)) return -1;
    const CorePass pass;
    Core* running = pass.core();
    if (running == nullptr || !running->FiguresOpen()) return -1;

    // Taken once for all plugins, so slot 0 of SlowestNanos means the same period in each element
    // even if a boundary passes during the loop.
    const CallPeriod now = PeriodAt(SteadyClock::now());
    // plugins may be null when capacity is 0, so its Size is read only otherwise.
    const uint32_t stride = capacity == 0 ? 0 : plugins->Size;
    uint32_t pluginCount = 0;
    uint32_t filled = 0;
    running->plugins.ReadShared([&](const std::vector<PluginRecord>& records) {
        pluginCount = static_cast<uint32_t>(records.size());
        // With capacity 2 and five plugins, two elements are filled and 2 is returned while
        // PluginCount says 5, which tells the caller how much room to bring. With capacity 8, the
        // last three elements stay untouched.
        filled = std::min(capacity, pluginCount);
        for (uint32_t i = 0; i < filled; ++i) {
            PluginStatistics element{};
            FillPlugin(records[i], now, element);
            HandOver(element, reinterpret_cast<char*>(plugins) + size_t{i} * stride, stride);
        }
    });
    CoreStatistics figures{};
    FillCore(*running, pluginCount, figures);
    // HandOver never writes the header, so Size is still the caller's preset.
    HandOver(figures, core, core->Size);
    return static_cast<int32_t>(filled);
}

}  // namespace

}  // namespace zv

// C linkage keeps the exported name unmangled, as the run-time lookup by plain string needs.
extern "C" int32_t ZizuvavizavReadStatistics(CoreStatistics* core, PluginStatistics* plugins, uint32_t capacity) {
    return zv::ReadStatistics(core, plugins, capacity);
}
