// Request handles and the one-answer-at-a-time rule.
//
// A handle is registered by the first request that names it and stays
// registered for the table's life: an answer posted long after its Read
// returned is still admitted, and a cancelled handle stays cancelled. What
// an idle handle costs is its registration alone (a few bytes, HandleSet).
// A Waiter, with the condition blocked posters wait on, exists only while
// the handle has an answer in flight or a poster waiting for it; waiters
// are pooled, so that a steady stream of answers allocates nothing.
//
// An answer takes the handle (it is then in flight) until the last hold on
// its payload goes; another answer or a request for that handle waits
// until then, unless the handle is cancelled. Where a wait could never end
// (on the delivery thread, which alone ends passes, or while no delivery
// thread runs) the caller asks not to wait: an answer for a handle in
// flight is then dropped, and a request goes ahead. Shut() ends every wait
// for good, for the core's stop.
//
// Every member is guarded by the table's own lock, which no caller sees;
// posters wait with it released. Handle 0 answers nothing and is never
// registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bus/handle_set.h"
#include "bus/tally.h"
#include "threads/mutex.h"

namespace zv {

class WaiterTable {
public:
    WaiterTable() = default;
    WaiterTable(const WaiterTable&) = delete;
    WaiterTable& operator=(const WaiterTable&) = delete;

    // A request for handle: registers it, then waits (when mayWait) while
    // an answer for it is in flight. May throw std::bad_alloc before
    // anything changed.
    void BeforeRequest(uint32_t handle, bool mayWait) EXCLUDES(lock_);

    // An answer for handle with its payload copy (null for none): true
    // when admitted (the handle is now in flight with payload), false when
    // the handle is unregistered or cancelled, or in flight and the caller
    // may not wait, or the table is shut. May throw std::bad_alloc before
    // anything changed.
    bool AdmitAnswer(uint32_t handle, void* payload, bool mayWait) EXCLUDES(lock_);

    // Marks handle cancelled for good and wakes every poster waiting on
    // it. An unregistered handle is left alone. May throw std::bad_alloc
    // before anything changed.
    void Cancel(uint32_t handle) EXCLUDES(lock_);

    // The end of an answer's life (the last hold on its payload went, or
    // it was never queued): frees handle if the answer in flight is the one
    // with payload (null matches null), waking one waiting poster.
    void ReleaseWaiter(uint32_t handle, void* payload) noexcept EXCLUDES(lock_);

    // Wakes every waiting poster; from now on nobody waits (answers for a
    // handle in flight are dropped, requests go ahead).
    void Shut() noexcept EXCLUDES(lock_);
    // Posters may wait again (a core started anew).
    void Reopen() EXCLUDES(lock_);

    // For the statistics, without the lock: handles with an answer in
    // flight now, handles ever registered, handles cancelled.
    uint64_t InFlightCount() const noexcept { return inFlight_.Read(); }
    uint64_t UsedCount() const noexcept { return used_.Read(); }
    uint64_t CancelledCount() const noexcept { return cancelledCount_.Read(); }

    // Snapshots, for tests.
    size_t RegisteredHandles() EXCLUDES(lock_);
    size_t ActiveWaiters() EXCLUDES(lock_);
    size_t RegistrationBytes() EXCLUDES(lock_);
    bool InFlight(uint32_t handle) EXCLUDES(lock_);

private:
    struct Waiter {
        threads::condition freed;
        void* payload = nullptr;  // the in-flight answer's payload copy
        bool inFlight = false;
        int waiting = 0;  // posters blocked on this handle
        size_t slot = 0;  // its place in owned_
    };

    Waiter* Active(uint32_t handle) REQUIRES(lock_);
    Waiter* Activate(uint32_t handle) REQUIRES(lock_);
    // Hands the waiter back to the pool once nothing needs it.
    void RetireIfIdle(uint32_t handle, Waiter* waiter) REQUIRES(lock_);
    // Blocks while handle is in flight, unless cancelled or shut.
    void WaitWhileInFlight(uint32_t handle, Waiter* waiter) REQUIRES(lock_);

    threads::mutex lock_;
    HandleSet registered_ GUARDED_BY(lock_);
    HandleSet cancelled_ GUARDED_BY(lock_);
    std::unordered_map<uint32_t, Waiter*> active_ GUARDED_BY(lock_);
    std::vector<std::unique_ptr<Waiter>> owned_ GUARDED_BY(lock_);
    std::vector<Waiter*> spare_ GUARDED_BY(lock_);
    bool shut_ GUARDED_BY(lock_) = false;
    // Changed under the lock, read without it.
    Tally inFlight_;
    Tally used_;
    Tally cancelledCount_;
};

}  // namespace zv
