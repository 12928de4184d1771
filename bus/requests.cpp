#include "bus/requests.h"

#include <cstdlib>
#include <shared_mutex>

#include "bus/blocks.h"
#include "bus/delivery.h"
#include "bus/matching.h"
#include "bus/plugin_thread.h"
#include "host/core.h"

namespace {

// Takes the handle's waiter. On the delivery thread a taken waiter would
// never come free (only that thread releases it), so there it only tries.
bool TakeWaiter(Waiter& waiter) {
    if (OnDeliveryThread()) return waiter.semaphore.try_wait();
    waiter.semaphore.wait();
    return true;
}

}  // namespace

void FanOutRequest(Core& core, const EventRecord& request) {
    Waiter* waiter;
    {
        threads::scoped_lock hold(core.waiterTable.waiterLock);
        waiter = &core.waiterTable.FindOrCreate(request.Handle).waiter;
    }
    // Wait until the handle is free, then leave it free.
    if (TakeWaiter(*waiter)) {
        threads::scoped_lock hold(core.waiterTable.waiterLock);
        ReleaseWaiter(*waiter);
    }

    const uint32_t pattern = requestPattern(request.Address);
    ReadRequest read;
    ReadResult result;
    PrepareRead(read, result, request.Length, request.Data, request.Handle);

    std::shared_lock<threads::shared_mutex> table(core.pluginsGuard);
    for (PluginRecord& plugin : core.plugins) {
        if (!plugin.library || !plugin.info.TakesRequests) continue;
        if (!MatchesMasks(request.Flags, pattern, plugin.info.SubscriptionMasks)) continue;
        // A call whose payload copy cannot be made is not started; the
        // others go ahead.
        StartPluginCall(plugin.Read, read, result, plugin.deferredCalls);
    }
}

bool AdmitAnswer(Core& core, uint32_t handle, void* payload) {
    WaiterGroup* group;
    {
        threads::scoped_lock hold(core.waiterTable.waiterLock);
        group = core.waiterTable.Find(handle);
        if (group == nullptr) return false;
        if (group->cancelled) return false;
    }
    if (!TakeWaiter(group->waiter)) return false;
    threads::scoped_lock hold(core.waiterTable.waiterLock);
    group->waiter.payload = payload;
    if (group->cancelled) {
        ReleaseWaiter(group->waiter);
        return false;
    }
    return true;
}

void CancelHandle(Core& core, uint32_t handle) {
    threads::scoped_lock hold(core.waiterTable.waiterLock);
    WaiterGroup* group = core.waiterTable.Find(handle);
    if (group == nullptr) return;
    group->cancelled = true;
    // Wakes a blocked poster, which then sees the mark; the payload in
    // flight stays recorded and is still delivered.
    group->waiter.semaphore.post();
}

void ReleasePayload(Core& core, const EventRecord& release) {
    const DropResult drop = core.holdTable.DropHolds(release.Data, PluginHolder(release.Source));
    if (!drop.removedAny || !drop.heldByNobody) return;
    {
        threads::scoped_lock hold(core.waiterTable.waiterLock);
        for (auto& [handle, group] : core.waiterTable.groups) {
            if (group->waiter.payload == release.Data) ReleaseWaiter(group->waiter);
        }
    }
    // Freed only after no waiter names it any more, so a new payload at the
    // same address can never be taken for this one.
    std::free(release.Data);
}
