#include "bus/bus.h"

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <new>

#include "bus/delivery.h"
#include "bus/notice.h"
#include "bus/scheduler.h"

namespace zv {

namespace {

int64_t SteadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

unsigned long long Mebibytes(uint64_t bytes) { return static_cast<unsigned long long>(bytes >> 20); }

// Every fifth tick (half a second) the payload memory no allocation needed
// since the previous trim goes back to the system.
constexpr unsigned kTrimEveryTicks = 5;
// A backlog above this is worth giving malloc's own free memory back for.
constexpr uint64_t kMallocTrimPeak = uint64_t{16} << 20;

}  // namespace

Bus::Bus(PluginTable& plugins) : plugins_(plugins), limits_(DefaultQueueLimits()) {}

Bus::~Bus() {
    // The host stops the bus before destroying it; these only make sure that
    // no thread outlives the object if it did not.
    StopScheduler();
    StopDelivery();
    Close();
}

void Bus::Open() {
    waiterTable.Reopen();
    {
        threads::scoped_lock hold(queueLock);
        accepting_ = true;
        stopping_ = false;
    }
    phase_.store(Phase::kOpen, std::memory_order_release);
}

void Bus::StartDelivery() {
    eventThread = std::make_unique<EventHandlerThread>(this);
    eventThread->start();
    deliveryRunning_.store(true, std::memory_order_release);
}

void Bus::StartScheduler() {
    schedulerThread = std::make_unique<SchedulerThread>(this);
    schedulerThread->start();
}

void Bus::StopScheduler() {
    if (!schedulerThread) return;
    schedulerThread->signal();
    schedulerThread->waitfor();
    schedulerThread.reset();
}

void Bus::StopDelivery() {
    Phase open = Phase::kOpen;
    phase_.compare_exchange_strong(open, Phase::kDraining);
    {
        // From here the queue holds exactly what the last pass delivers.
        threads::scoped_lock hold(queueLock);
        accepting_ = false;
        stopping_ = true;
    }
    // Nobody could release what these posters wait for once the pass is over.
    waiterTable.Shut();
    // Fan-outs that began before the shut finish starting their calls; later
    // ones see the bus draining and start none.
    plugins_.WaitForReaders();
    if (eventThread) {
        wakeEvent.notify_one();
        eventThread->waitfor();
        eventThread.reset();
    }
    deliveryRunning_.store(false, std::memory_order_release);
}

void Bus::Close() {
    phase_.store(Phase::kClosed, std::memory_order_release);
    QueueBatch rest;
    {
        threads::scoped_lock hold(queueLock);
        accepting_ = false;
        rest = eventQueue.TakeAll();
    }
    // Nothing is left to deliver to; a record still queued (a bus that never
    // delivered) is freed, and an answer among them gives its handle back.
    uint64_t drained = 0;
    while (EventRecord* record = rest.Next()) {
        drained += QueueCost(*record);
        FreeDelivered(record->Data, record->Length, record->Handle);
    }
    // Only what was queued comes off the count. A post still under way
    // reserved its share before the stop and takes it back when refused;
    // clearing the count here would make that wrap.
    queuedBytes_.fetch_sub(drained, std::memory_order_relaxed);
    // Every plugin is gone: nobody can release what they kept.
    for (const KeptPayload& kept : holdTable.TakeAll()) FreeDelivered(kept.payload, kept.length, kept.handle);
    payloads_.ReleaseAll();
}

size_t Bus::QueuedRecords() {
    threads::scoped_lock hold(queueLock);
    return eventQueue.size();
}

void Bus::Post(const EventRecord& record, PostResult& result) noexcept {
    int32_t outcome;
    try {
        outcome = Dispatch(record);
    } catch (...) {
        // Only a table that could not grow throws, before it changed.
        outcome = POST_NO_MEMORY;
    }
    result.Result = outcome;
}

int32_t Bus::Dispatch(const EventRecord& record) {
    if (record.Flags == EVENT_RELEASE) {
        if (phase_.load(std::memory_order_acquire) == Phase::kClosed) return POST_DROPPED;
        ReleasePayload(record);
        return POST_OK;
    }
    if (record.Source != 0) return PostEvent(record);
    if (record.Flags == EVENT_CANCEL) {
        if (phase_.load(std::memory_order_acquire) == Phase::kClosed) return POST_DROPPED;
        CancelHandle(record.Handle);
        return POST_OK;
    }
    return FanOutRequest(record);
}

bool Bus::MayWait() const { return deliveryRunning_.load(std::memory_order_acquire) && !OnDeliveryThread(); }

int32_t Bus::PostEvent(const EventRecord& posted) {
    if (phase_.load(std::memory_order_acquire) != Phase::kOpen) return POST_DROPPED;
    EventRecord queued;
    std::memcpy(&queued, &posted, sizeof queued);
    if (posted.Data == nullptr || posted.Length == 0) {
        queued.Data = nullptr;
        queued.Length = 0;
    }
    const uint64_t cost = QueueCost(queued);
    if (!ReserveQueueBytes(cost)) {
        ReportFullQueue();
        return POST_NO_MEMORY;
    }
    if (queued.Data != nullptr) {
        queued.Data = payloads_.Allocate(queued.Length);
        if (queued.Data == nullptr) {
            queuedBytes_.fetch_sub(cost, std::memory_order_relaxed);
            return POST_NO_MEMORY;
        }
        std::memcpy(queued.Data, posted.Data, queued.Length);
    }
    int32_t outcome = POST_OK;
    try {
        if (queued.Handle != 0 && !waiterTable.Admit(queued.Handle, queued.Data, MayWait())) outcome = POST_DROPPED;
    } catch (const std::bad_alloc&) {
        outcome = POST_NO_MEMORY;
    }
    if (outcome == POST_OK) {
        outcome = Enqueue(queued);
        // Admitted but not queued: the answer gives its handle back.
        if (outcome != POST_OK && queued.Handle != 0) waiterTable.ReleaseAnswer(queued.Handle, queued.Data);
    }
    if (outcome != POST_OK) {
        payloads_.Free(queued.Data, queued.Length);
        queuedBytes_.fetch_sub(cost, std::memory_order_relaxed);
    }
    return outcome;
}

int32_t Bus::Enqueue(const EventRecord& record) {
    QueueBlock* fresh = nullptr;
    for (;;) {
        bool wake = false;
        bool pushed = false;
        {
            threads::scoped_lock hold(queueLock);
            if (!accepting_) {
                QueueBlock::Release(fresh);
                return POST_DROPPED;
            }
            pushed = eventQueue.TryPush(record, fresh);
            if (pushed) {
                wake = sleeping_;
                sleeping_ = false;
            }
        }
        if (pushed) {
            if (wake) wakeEvent.notify_one();
            // Another poster grew the queue meanwhile: the block is not needed.
            QueueBlock::Release(fresh);
            return POST_OK;
        }
        // The tail block is full and there is no spare: the block is made
        // without the lock, so that growing never holds up other posters.
        fresh = QueueBlock::Allocate();
        if (fresh == nullptr) return POST_NO_MEMORY;
    }
}

bool Bus::ReserveQueueBytes(uint64_t bytes) noexcept {
    const uint64_t before = queuedBytes_.fetch_add(bytes, std::memory_order_relaxed);
    if (before + bytes > limits_.bytes) {
        queuedBytes_.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    uint64_t peak = queuedPeak_.load(std::memory_order_relaxed);
    while (before + bytes > peak && !queuedPeak_.compare_exchange_weak(peak, before + bytes)) {
    }
    return true;
}

void Bus::ReportFullQueue() noexcept {
    refusedInEpisode_.fetch_add(1, std::memory_order_relaxed);
    bool alreadyFull = false;
    if (!queueFull_.compare_exchange_strong(alreadyFull, true)) return;
    episodeStartMs_.store(SteadyMillis(), std::memory_order_relaxed);
    const unsigned long long queued = Mebibytes(queuedBytes_.load(std::memory_order_relaxed));
    const unsigned long long limit = Mebibytes(limits_.bytes);
    // The plugin the delivery thread is inside right now is, in all
    // likelihood, the one its time goes to.
    if (PluginCalls* holdingUp = deliveryCall_.load(std::memory_order_acquire))
        Notice(NoticeLevel::kWarning,
               "event queue full (%llu MiB queued, limit %llu MiB): events are refused with POST_NO_MEMORY until it "
               "drains; delivery is held up by plugin %s",
               queued, limit, holdingUp->name.c_str());
    else
        Notice(NoticeLevel::kWarning,
               "event queue full (%llu MiB queued, limit %llu MiB): events are refused with POST_NO_MEMORY until it "
               "drains",
               queued, limit);
}

void Bus::EndFullQueueEpisode() noexcept {
    if (!queueFull_.load(std::memory_order_relaxed)) return;
    if (queuedBytes_.load(std::memory_order_relaxed) > limits_.bytes / 2) return;
    if (!queueFull_.exchange(false)) return;
    const uint64_t refused = refusedInEpisode_.exchange(0);
    const int64_t lasted = SteadyMillis() - episodeStartMs_.load(std::memory_order_relaxed);
    Notice(NoticeLevel::kMessage, "event queue has room again: %llu events were refused in %lld.%01lld s",
           static_cast<unsigned long long>(refused), static_cast<long long>(lasted / 1000),
           static_cast<long long>(lasted % 1000 / 100));
}

void Bus::Housekeeping(unsigned tick) noexcept {
    if (tick % kTrimEveryTicks != 0) return;
    payloads_.Trim();
    // After a large backlog has drained, malloc keeps the freed small
    // payloads' pages; give them back too.
    if (queuedPeak_.load(std::memory_order_relaxed) >= kMallocTrimPeak &&
        queuedBytes_.load(std::memory_order_relaxed) < kMallocTrimPeak / 4) {
        queuedPeak_.store(0, std::memory_order_relaxed);
        malloc_trim(0);
    }
}

}  // namespace zv
