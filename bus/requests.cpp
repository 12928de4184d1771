// Requests, cancellations and releases: the steps of the host callback for
// the records that are not plain events.

#include "bus/blocks.h"
#include "bus/bus.h"
#include "bus/matching.h"
#include "bus/plugin_thread.h"

namespace zv {

int32_t Bus::FanOutRequest(const EventRecord& request) {
    if (phase_.load(std::memory_order_acquire) != Phase::kOpen) return POST_DROPPED;
    // Registers the handle and waits while an answer for it is in flight;
    // it stays free.
    waiterTable.BeforeRequest(request.Handle, MayWait());

    const uint32_t pattern = requestPattern(request.Address);
    ReadRequest read;
    ReadResult result;
    PrepareRead(read, result, request.Length, request.Data, request.Handle);
    uint64_t calls = 0;
    const bool started = plugins_.ReadShared([&](std::vector<PluginRecord>& records) {
        // Under the guard: Stop waits for this walk before any plugin's
        // Close, and a walk after that sees the bus draining.
        if (phase_.load(std::memory_order_acquire) != Phase::kOpen) return false;
        for (PluginRecord& plugin : records) {
            if (!plugin.library || !plugin.info.TakesRequests) continue;
            if (!MatchesMasks(request.Flags, pattern, plugin.info.SubscriptionMasks)) continue;
            // A call that cannot be started is reported; the others go ahead.
            if (StartPluginCall(plugin.Read, read, result, plugin.calls) != nullptr) ++calls;
        }
        return true;
    });
    if (!started) return POST_DROPPED;
    posterTallies_.Add(PostTally::kRequests);
    if (calls != 0) posterTallies_.Add(PostTally::kFannedOut, calls);
    return POST_OK;
}

void Bus::CancelHandle(uint32_t handle) { waiterTable.Cancel(handle); }

void Bus::ReleasePayload(const EventRecord& release) {
    const HoldTable::Release dropped = holdTable.DropHolds(release.Data, release.Source);
    if (dropped.freed) FreeDelivered(dropped.kept.payload, dropped.kept.length, dropped.kept.handle);
}

void Bus::FreeDelivered(void* payload, uint32_t length, uint32_t handle) noexcept {
    // The handle first: once the buffer is freed, a new payload at the same
    // address must never be taken for this one.
    if (handle != 0) waiterTable.ReleaseWaiter(handle, payload);
    payloads_.Free(payload, length);
}

}  // namespace zv
