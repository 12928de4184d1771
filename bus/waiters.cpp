#include "bus/waiters.h"

WaiterGroup* WaiterTable::Find(uint32_t handle) {
    auto it = groups.find(handle);
    return it == groups.end() ? nullptr : it->second.get();
}

WaiterGroup& WaiterTable::FindOrCreate(uint32_t handle) {
    std::unique_ptr<WaiterGroup>& slot = groups[handle];
    if (!slot) slot = std::make_unique<WaiterGroup>();
    return *slot;
}

void ReleaseWaiter(Waiter& waiter) {
    waiter.payload = nullptr;
    waiter.semaphore.post();
}

void ReleaseAnswer(WaiterTable& table, uint32_t handle, void* payload) {
    if (handle == 0) return;
    threads::scoped_lock hold(table.waiterLock);
    WaiterGroup* group = table.Find(handle);
    if (group != nullptr && group->waiter.payload == payload) ReleaseWaiter(group->waiter);
}
