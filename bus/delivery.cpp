#include "bus/delivery.h"

#include <cstring>

#include "bus/blocks.h"
#include "bus/bus.h"
#include "bus/entry_call.h"
#include "bus/matching.h"
#include "bus/notice.h"

namespace zv {

namespace {

thread_local bool onDeliveryThread = false;

// Records delivered between two looks at whether a full queue has drained.
constexpr unsigned kEpisodeCheckEvery = 256;

// Calls IOCTL with a broadcast operation; returns Keep.
uint32_t CallIoctl(const PluginRecord& plugin, uint32_t operation, const EventRecord& record) {
    IoctlRequest request;
    IoctlResult result;
    PrepareIoctl(request, result, operation, record.Length, record.Data);
    const EntryOutcome outcome =
        CallEntry(plugin.IOCTL, plugin.calls->name.c_str(), ENTRY_NAME_IOCTL, &request, &result);
    return outcome.returned ? result.Keep : 0;
}

// Calls Write with the record's fields; returns Keep.
uint32_t CallWrite(const PluginRecord& plugin, const EventRecord& record) {
    WriteRequest request;
    WriteResult result;
    // From Length on the request is the record, byte for byte; the queue
    // zeroed the record's padding.
    std::memset(&request, 0, offsetof(WriteRequest, Length));
    request.Size = sizeof request;
    request.Version = 1;
    std::memcpy(&request.Length, &record.Length, sizeof request - offsetof(WriteRequest, Length));
    PrepareBlock(result);
    const EntryOutcome outcome =
        CallEntry(plugin.Write, plugin.calls->name.c_str(), ENTRY_NAME_WRITE, &request, &result);
    return outcome.returned ? result.Keep : 0;
}

}  // namespace

bool OnDeliveryThread() { return onDeliveryThread; }

EventHandlerThread::EventHandlerThread(Bus* servedBus) : threads::thread(false), bus(servedBus) {}

EventHandlerThread::~EventHandlerThread() { waitfor(); }

void EventHandlerThread::execute() {
    released_.wait();
    onDeliveryThread = true;
    bus->DeliveryLoop();
}

void Bus::DeliveryLoop() {
    std::vector<PluginRecord>& records = plugins_.Records();
    // The clock starts again whenever the thread has waited: a wait never
    // counts to a plugin's call.
    callClock_.Restart();
    for (;;) {
        DeliverQueued(records);
        // Told to stop, it ends once nothing is left: posting is shut by
        // then, so the queue cannot grow any more.
        if (!eventQueue.WaitForRecords()) return;
        callClock_.Restart();
    }
}

void Bus::DeliverQueued(std::vector<PluginRecord>& records) {
    unsigned count = 0;
    while (EventRecord* record = eventQueue.Next()) {
        DeliverOne(*record, records);
        if (++count % kEpisodeCheckEvery == 0) EndFullQueueEpisode();
    }
    EndFullQueueEpisode();
}

void Bus::DeliverOne(const EventRecord& record, std::vector<PluginRecord>& records) {
    const uint32_t pattern = deliveryPattern(record.Address);
    void* const payload = record.Data;
    if (payload != nullptr) holdTable.BeginPass(payload);
    bool anyKept = false;
    passes_.Add();

    for (PluginRecord& plugin : records) {
        if (!plugin.library) continue;
        PluginEntryPoint entry = nullptr;
        uint32_t operation = 0;
        if ((record.Flags & EVENT_NOTIFY_OTHERS) != 0 && plugin.info.ID != record.Source) {
            entry = plugin.IOCTL;
            operation = IOCTL_NOTIFY_OTHERS;
        } else if ((record.Flags & EVENT_NOTIFY_ALL) != 0) {
            entry = plugin.IOCTL;
            operation = IOCTL_NOTIFY_ALL;
        } else if (plugin.info.TakesEvents && MatchesMasks(record.Flags, pattern, plugin.info.SubscriptionMasks)) {
            entry = plugin.Write;
        }
        // A plugin without the chosen entry is passed over and holds nothing.
        if (entry == nullptr) continue;

        deliveryCall_.store(plugin.calls.get(), std::memory_order_release);
        const uint32_t keep = operation != 0 ? CallIoctl(plugin, operation, record) : CallWrite(plugin, record);
        const uint64_t nanos = callClock_.Lap();
        deliveryCall_.store(nullptr, std::memory_order_relaxed);
        deliveryCalls_.Add();
        plugin.calls->figures.CountDeliveryCall(operation != 0, nanos, callClock_.period());
        if (keep != 0 && payload != nullptr && RecordKeep(plugin, record)) anyKept = true;
    }

    if (payload == nullptr) {
        // Nothing to free; an answer without payload frees its handle.
        if (record.Handle != 0) waiterTable.ReleaseWaiter(record.Handle, nullptr);
    } else if (holdTable.EndPass(payload, anyKept)) {
        FreeDelivered(payload, record.Length, record.Handle);
    }
    delivered_.Add();
}

bool Bus::RecordKeep(const PluginRecord& plugin, const EventRecord& record) noexcept {
    try {
        return holdTable.AddHold(record.Data, plugin.info.ID, record.Handle, record.Length);
    } catch (...) {
        // Freeing a payload the plugin goes on using would be worse than
        // never freeing it: without room to record the hold, it stays.
        Notice(NoticeLevel::kError,
               "no memory to record that plugin %s keeps a payload: the payload stays allocated for good",
               plugin.calls->name.c_str());
        return true;
    }
}

}  // namespace zv
