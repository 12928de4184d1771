#include "bus/delivery.h"

#include <cstdlib>
#include <cstring>

#include "bus/blocks.h"
#include "bus/matching.h"
#include "host/core.h"

namespace {

thread_local bool onDeliveryThread = false;

// Calls IOCTL with a broadcast operation; returns Keep.
uint32_t CallIoctl(PluginEntryPoint ioctl, uint32_t operation, const EventRecord& record) {
    IoctlRequest request;
    IoctlResult result;
    PrepareIoctl(request, result, operation, record.Length, record.Data);
    ioctl(&request, &result);
    return result.Keep;
}

// Calls Write with the record's fields; returns Keep.
uint32_t CallWrite(PluginEntryPoint write, const EventRecord& record) {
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
    write(&request, &result);
    return result.Keep;
}

void DeliverOne(Core& core, const EventRecord& record) {
    const uint32_t pattern = deliveryPattern(record.Address);
    core.holdTable.AddHold(record.Data, kCorePassHolder);

    for (PluginRecord& plugin : core.plugins) {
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

        const HolderKey holder = PluginHolder(plugin.info.ID);
        core.holdTable.AddHold(record.Data, holder);
        const uint32_t keep = operation != 0 ? CallIoctl(entry, operation, record) : CallWrite(entry, record);
        if (keep == 0) core.holdTable.DropHolds(record.Data, holder);
    }

    if (core.holdTable.DropHolds(record.Data, kCorePassHolder).heldByNobody) {
        ReleaseAnswer(core.waiterTable, record.Handle, record.Data);
        std::free(record.Data);
    }
}

}  // namespace

EventHandlerThread::EventHandlerThread(Core* servedCore) : threads::thread(false), core(servedCore) {}

EventHandlerThread::~EventHandlerThread() { waitfor(); }

void EventHandlerThread::execute() {
    onDeliveryThread = true;
    while (!get_signaled()) {
        core->wakeEvent->wait();
        DeliverQueued(*core);
    }
    // A record queued after a pass found the queue empty, but before the
    // stop signal was seen, would otherwise be drained undelivered: one
    // more pass delivers everything queued before the stop.
    DeliverQueued(*core);
}

bool StartEventThread(Core& core) {
    core.eventThread = std::make_unique<EventHandlerThread>(&core);
    core.eventThread->start();
    return true;
}

void DeliverQueued(Core& core) {
    EventRecord record;
    for (;;) {
        {
            threads::scoped_lock hold(core.queueLock);
            if (!core.eventQueue.pop(record)) return;
        }
        DeliverOne(core, record);
    }
}

bool OnDeliveryThread() { return onDeliveryThread; }
