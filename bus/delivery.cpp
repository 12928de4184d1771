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

// Delivered records whose cost goes back to the queue's limit at once.
constexpr unsigned kCostReturnEvery = 64;

// Calls IOCTL with a broadcast operation; returns Keep.
uint32_t CallIoctl(const PluginRecord& plugin, uint32_t operation, const EventRecord& record) {
    IoctlRequest request;
    IoctlResult result;
    PrepareIoctl(request, result, operation, record.Length, record.Data);
    const EntryOutcome outcome = CallEntry(plugin.IOCTL, plugin.calls->name.c_str(), ENTRY_NAME_IOCTL, &request, &result);
    return outcome.returned ? result.Keep : 0;
}

// Calls Write with the record's fields; returns Keep.
uint32_t CallWrite(const PluginRecord& plugin, const EventRecord& record) {
    WriteRequest request;
    WriteResult result;
    PrepareBlock(request);
    request.Length = record.Length;
    request.Data = record.Data;
    request.Source = record.Source;
    request.Handle = record.Handle;
    request.Flags = record.Flags;
    request.Address = record.Address;
    std::memcpy(request.Body, record.Body, sizeof request.Body);
    PrepareBlock(result);
    const EntryOutcome outcome = CallEntry(plugin.Write, plugin.calls->name.c_str(), ENTRY_NAME_WRITE, &request, &result);
    return outcome.returned ? result.Keep : 0;
}

}  // namespace

bool OnDeliveryThread() { return onDeliveryThread; }

EventHandlerThread::EventHandlerThread(Bus* servedBus) : threads::thread(false), bus(servedBus) {}

EventHandlerThread::~EventHandlerThread() { waitfor(); }

void EventHandlerThread::execute() {
    onDeliveryThread = true;
    bus->DeliveryLoop();
}

void Bus::DeliveryLoop() {
    QueueBatch batch;
    for (;;) {
        QueueBlock* surplus;
        {
            threads::scoped_lock hold(queueLock);
            surplus = eventQueue.Recycle(batch);
            if (surplus == nullptr) {
                while (eventQueue.empty() && !stopping_) {
                    sleeping_ = true;
                    wakeEvent.wait(queueLock);
                }
                sleeping_ = false;
                // Stopping, and nothing left: the queue cannot grow any more.
                if (eventQueue.empty()) return;
                batch = eventQueue.TakeAll();
            }
        }
        if (surplus != nullptr) {
            // Blocks a backlog took go back to the system before the thread
            // sleeps, not when the next post wakes it.
            QueueBlock::Release(surplus);
            continue;
        }
        DeliverQueued(batch);
    }
}

void Bus::DeliverQueued(QueueBatch& batch) {
    std::vector<PluginRecord>& records = plugins_.Records();
    uint64_t delivered = 0;
    unsigned count = 0;
    while (EventRecord* record = batch.Next()) {
        DeliverOne(*record, records);
        delivered += QueueCost(*record);
        if (++count % kCostReturnEvery == 0) {
            queuedBytes_.fetch_sub(delivered, std::memory_order_relaxed);
            delivered = 0;
            EndFullQueueEpisode();
        }
    }
    queuedBytes_.fetch_sub(delivered, std::memory_order_relaxed);
    EndFullQueueEpisode();
}

void Bus::DeliverOne(const EventRecord& record, std::vector<PluginRecord>& records) {
    const uint32_t pattern = deliveryPattern(record.Address);
    void* const payload = record.Data;
    if (payload != nullptr) holdTable.BeginPass(payload);
    bool anyKept = false;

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
        deliveryCall_.store(nullptr, std::memory_order_relaxed);
        if (keep != 0 && payload != nullptr && RecordKeep(plugin, record)) anyKept = true;
    }

    if (payload == nullptr || holdTable.EndPass(payload, anyKept)) FreeDelivered(payload, record.Length, record.Handle);
}

bool Bus::RecordKeep(const PluginRecord& plugin, const EventRecord& record) noexcept {
    try {
        return holdTable.Keep(record.Data, plugin.info.ID, record.Handle, record.Length);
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
