#include "bus/waiters.h"

namespace zv {

namespace {
// Waiters kept for reuse beyond those in use; more are freed.
constexpr size_t kSpareWaiters = 64;
}  // namespace

WaiterTable::Waiter* WaiterTable::Active(uint32_t handle) {
    auto it = active_.find(handle);
    return it == active_.end() ? nullptr : it->second;
}

WaiterTable::Waiter* WaiterTable::Activate(uint32_t handle) {
    if (spare_.empty()) {
        // Doubling: a new waiter costs the same however many are in flight
        // (growing by one copied them all each time).
        if (owned_.size() == owned_.capacity()) owned_.reserve(owned_.empty() ? 16 : 2 * owned_.size());
        // Retiring keeps at most kSpareWaiters: room to take them back
        // without allocating.
        spare_.reserve(kSpareWaiters);
        owned_.push_back(std::make_unique<Waiter>());
        owned_.back()->slot = owned_.size() - 1;
        spare_.push_back(owned_.back().get());
    }
    Waiter* waiter = spare_.back();
    active_.emplace(handle, waiter);  // the only step that may still throw
    spare_.pop_back();
    return waiter;
}

void WaiterTable::RetireIfIdle(uint32_t handle, Waiter* waiter) {
    if (waiter->inFlight || waiter->waiting > 0) return;
    active_.erase(handle);
    waiter->payload = nullptr;
    if (spare_.size() < kSpareWaiters) {
        spare_.push_back(waiter);
        return;
    }
    const size_t slot = waiter->slot;
    std::swap(owned_[slot], owned_.back());
    owned_[slot]->slot = slot;
    owned_.pop_back();
}

void WaiterTable::WaitWhileInFlight(uint32_t handle, Waiter* waiter) {
    ++waiter->waiting;
    while (waiter->inFlight && !shut_ && !cancelled_.contains(handle)) waiter->freed.wait(lock_);
    --waiter->waiting;
}

void WaiterTable::BeforeRequest(uint32_t handle, bool mayWait) {
    if (handle == 0) return;
    threads::scoped_lock hold(lock_);
    if (registered_.insert(handle)) used_.Add();
    Waiter* waiter = Active(handle);
    if (waiter == nullptr || !waiter->inFlight || !mayWait || shut_ || cancelled_.contains(handle)) return;
    WaitWhileInFlight(handle, waiter);
    // The handle is free, and stays free: pass the turn on.
    if (!waiter->inFlight && waiter->waiting > 0) waiter->freed.notify_one();
    RetireIfIdle(handle, waiter);
}

bool WaiterTable::AdmitAnswer(uint32_t handle, void* payload, bool mayWait) {
    threads::scoped_lock hold(lock_);
    if (shut_ || !registered_.contains(handle) || cancelled_.contains(handle)) return false;
    Waiter* waiter = Active(handle);
    if (waiter == nullptr) {
        waiter = Activate(handle);
    } else if (waiter->inFlight) {
        if (!mayWait) return false;
        WaitWhileInFlight(handle, waiter);
        if (shut_ || cancelled_.contains(handle)) {
            if (!waiter->inFlight && waiter->waiting > 0) waiter->freed.notify_one();
            RetireIfIdle(handle, waiter);
            return false;
        }
    }
    waiter->inFlight = true;
    waiter->payload = payload;
    inFlight_.Add();
    return true;
}

void WaiterTable::Cancel(uint32_t handle) {
    threads::scoped_lock hold(lock_);
    if (handle == 0 || !registered_.contains(handle)) return;
    if (cancelled_.insert(handle)) cancelledCount_.Add();
    // Blocked answers wake and are dropped; blocked requests go ahead. The
    // answer in flight stays in flight, and is still delivered.
    if (Waiter* waiter = Active(handle)) waiter->freed.notify_all();
}

void WaiterTable::ReleaseWaiter(uint32_t handle, void* payload) noexcept {
    if (handle == 0) return;
    threads::scoped_lock hold(lock_);
    Waiter* waiter = Active(handle);
    if (waiter == nullptr || !waiter->inFlight || waiter->payload != payload) return;
    waiter->inFlight = false;
    waiter->payload = nullptr;
    inFlight_.Subtract(1);
    if (waiter->waiting > 0)
        waiter->freed.notify_one();
    else
        RetireIfIdle(handle, waiter);
}

void WaiterTable::Shut() noexcept {
    threads::scoped_lock hold(lock_);
    shut_ = true;
    for (auto& [handle, waiter] : active_) waiter->freed.notify_all();
}

void WaiterTable::Reopen() {
    threads::scoped_lock hold(lock_);
    shut_ = false;
}

size_t WaiterTable::RegisteredHandles() {
    threads::scoped_lock hold(lock_);
    return registered_.size();
}

size_t WaiterTable::ActiveWaiters() {
    threads::scoped_lock hold(lock_);
    return active_.size();
}

size_t WaiterTable::RegistrationBytes() {
    threads::scoped_lock hold(lock_);
    return registered_.bytes() + cancelled_.bytes();
}

bool WaiterTable::InFlight(uint32_t handle) {
    threads::scoped_lock hold(lock_);
    Waiter* waiter = Active(handle);
    return waiter != nullptr && waiter->inFlight;
}

}  // namespace zv
