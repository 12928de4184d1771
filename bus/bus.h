// The message bus: the one way events, requests, cancellations and
// releases travel between plugins, and the threads that carry them.
//
// The bus owns its state: the queue of posted events (eventQueue, with its
// own queueLock and wakeEvent), the payload-hold table, the request-waiter
// table, the memory of payload copies, and its two threads, the delivery
// thread (EventHandlerThread) and the scheduler (SchedulerThread). It reads the
// host's plugin table (see plugin_table.h for when) and never writes its
// sequence.
//
// Lifecycle, on the main thread, in this order, each step once per run:
//   Open            posts are accepted (before the first plugin is loaded);
//                   the bus's two threads are made, and wait
//   StartEventThread   the delivery thread runs; posts may wait for handles
//   StartScheduler  initial Read calls, then the clock watch
//   ...             running
//   StopScheduler
//   StopEventThread    events, answers and requests are refused from now on;
//                   every poster waiting on a handle is woken and refused;
//                   request fan-outs under way finish; the delivery thread
//                   delivers exactly what was queued, and ends
//   (the host closes and unloads the plugins: releases and cancels are
//    still honoured, since plugins give back what they kept in Close)
//   Close           every post is refused; what is still queued and every
//                   payload still kept is freed, their handles given back
// Post may be called from any thread at any time, also before Open and
// after Close (it then refuses with POST_DROPPED and touches nothing that
// the bus frees). The bus must outlive every call of Post; the host makes
// sure of that.
//
// Locks: the queue's, the hold table's and the waiter table's lock are
// never nested, none is held while a plugin entry point runs, and none
// while a poster waits for a handle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bus/bus_figures.h"
#include "bus/call_clock.h"
#include "bus/event_queue.h"
#include "bus/holds.h"
#include "bus/payload_pool.h"
#include "bus/plugin_table.h"
#include "bus/poster_tallies.h"
#include "bus/queue_limits.h"
#include "bus/tally.h"
#include "bus/waiters.h"
#include "bus/wall_clock.h"
#include "threads/mutex.h"
#include "zizuvavizav_plugin.h"

namespace zv {

class EventHandlerThread;
class SchedulerThread;

class Bus {
public:
    explicit Bus(PluginTable& plugins);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    void Open();
    void StartEventThread();
    void StartScheduler();
    void StopScheduler();
    void StopEventThread();
    void Close();

    // The host callback's work: writes result.Result only. Never throws.
    void Post(const EventRecord& record, PostResult& result) noexcept;

    // Before Open.
    void SetLimits(const QueueLimits& limits) { limits_ = limits; }
    void SetWallClock(WallClock clock) { wallClock_ = clock; }
    const QueueLimits& limits() const { return limits_; }

    bool DeliveryRunning() const { return deliveryRunning_.load(std::memory_order_acquire); }
    bool SchedulerRunning() const { return schedulerThread != nullptr; }  // made, released or not
    // Bytes queued events hold now (payloads and records), within a few
    // dozen records.
    uint64_t QueuedBytes() const { return eventQueue.QueuedBytes(); }
    size_t QueuedRecords() const { return eventQueue.size(); }
    // The bus's figures for the statistics, each read on its own, without
    // a lock; from any thread while the bus exists.
    BusFigures Figures() const noexcept;
    HoldTable& Holds() { return holdTable; }
    WaiterTable& Waiters() { return waiterTable; }
    PayloadPool& Payloads() { return payloads_; }

private:
    friend class EventHandlerThread;
    friend class SchedulerThread;

    enum class Phase { kClosed, kOpen, kDraining };

    int32_t Dispatch(const EventRecord& record);
    // Out of the way of accepted posts, which are most.
    [[gnu::cold, gnu::noinline]] void CountRefusal(int32_t outcome) noexcept;
    int32_t PostEvent(const EventRecord& record);
    // A poster's turn: yields the processor when a backlog waits and the
    // delivery thread has stopped taking records (bus.cpp says why).
    void GiveWayToStalledDelivery() const;
    void ReportFullQueue() noexcept;
    void EndFullQueueEpisode() noexcept;
    // Where a wait for a handle could end: not on the delivery thread, and
    // only while it runs.
    bool MayWait() const;

    // Steps of the host callback for the records that are not plain events
    // (requests.cpp).
    int32_t FanOutRequest(const EventRecord& request);
    void CancelHandle(uint32_t handle);
    void ReleasePayload(const EventRecord& release);
    // After the delivery thread ended: frees every record still queued,
    // undelivered.
    void DrainQueue();
    // The last hold on an event's payload is gone.
    void FreeDelivered(void* payload, uint32_t length, uint32_t handle) noexcept;

    // The delivery thread (delivery.cpp).
    void DeliveryLoop();
    // Delivers every record queued, in order, until the queue is empty.
    void DeliverQueued(std::vector<PluginRecord>& records);
    void DeliverOne(const EventRecord& record, std::vector<PluginRecord>& records);
    bool RecordKeep(const PluginRecord& plugin, const EventRecord& record) noexcept;

    // Periodic upkeep, from the scheduler's tick: gives back memory a burst
    // took once it is no longer needed.
    void Housekeeping(unsigned tick) noexcept;

    PluginTable& plugins_;

    std::unique_ptr<EventHandlerThread> eventThread;
    std::unique_ptr<SchedulerThread> schedulerThread;
    EventQueue eventQueue;
    HoldTable holdTable;
    WaiterTable waiterTable;
    PayloadPool payloads_;

    std::atomic<Phase> phase_{Phase::kClosed};
    std::atomic<bool> deliveryRunning_{false};

    QueueLimits limits_;
    // The most the queue held since malloc's free memory was last given
    // back, and how many more trims give it back; the scheduler's own.
    uint64_t backlogPeak_ = 0;
    unsigned mallocTrimsLeft_ = 0;
    alignas(64) std::atomic<bool> queueFull_{false};  // an episode of refused posts is under way
    std::atomic<uint64_t> refusedInEpisode_{0};
    std::atomic<int64_t> episodeStartMs_{0};
    // What posters count, each thread on a stripe of its own.
    PosterTallies posterTallies_;

    // The delivery thread's own line, away from what posters write: the
    // plugin whose call it is in (or null), written around every call; what
    // it counts; the clock that times its calls.
    alignas(64) std::atomic<PluginCalls*> deliveryCall_{nullptr};
    Tally passes_;     // records taken off the queue for delivery
    Tally delivered_;  // of those, delivered to every receiver
    Tally deliveryCalls_;
    CallClock callClock_;

    WallClock wallClock_ = &ReadWallClock;
};

}  // namespace zv
