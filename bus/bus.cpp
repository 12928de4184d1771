#include "bus/bus.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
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

double Mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Every fifth tick (half a second) the payload memory no allocation needed
// since the previous trim goes back to the system.
constexpr unsigned kTrimEveryTicks = 5;
// A backlog above this is worth giving malloc's own free memory back for.
constexpr uint64_t kMallocTrimPeak = uint64_t{16} << 20;

// About what a processor's own cache holds, and how long the delivery
// thread takes to hand on one record at the most, at any rate it keeps up
// with (see GiveWayToStalledDelivery).
constexpr uint64_t kGiveWayBacklogBytes = uint64_t{1} << 20;
constexpr auto kDeliveryStalled = std::chrono::microseconds(20);

}  // namespace

Bus::Bus(PluginTable& plugins) : plugins_(plugins), limits_(DefaultQueueLimits()) {}

Bus::~Bus() {
    // The host stops the bus before destroying it; these only make sure that
    // no thread outlives the object if it did not.
    StopScheduler();
    StopEventThread();
    Close();
}

void Bus::Open() {
    eventQueue.SetLimit(limits_.bytes);
    waiterTable.Reopen();
    queueFull_.store(false);
    refusedInEpisode_.store(0);
    eventQueue.Open();
    // Both threads exist before any plugin runs; they wait to be released.
    eventThread = std::make_unique<EventHandlerThread>(this);
    eventThread->start();
    schedulerThread = std::make_unique<SchedulerThread>(this);
    schedulerThread->start();
    phase_.store(Phase::kOpen, std::memory_order_release);
}

void Bus::StartEventThread() {
    // Posts may wait for handles from here: the thread that frees them runs.
    deliveryRunning_.store(true, std::memory_order_release);
    eventThread->Release();
}

void Bus::StartScheduler() { schedulerThread->Release(); }

void Bus::StopScheduler() {
    if (!schedulerThread) return;
    schedulerThread->signal();
    // Released if it never was: it then ends without doing anything.
    schedulerThread->Release();
    schedulerThread->waitfor();
    schedulerThread.reset();
}

void Bus::StopEventThread() {
    Phase open = Phase::kOpen;
    phase_.compare_exchange_strong(open, Phase::kDraining);
    // From here the queue holds exactly what the last pass delivers.
    eventQueue.Shut();
    // Nobody could release what these posters wait for once the pass is over.
    waiterTable.Shut();
    // Fan-outs that began before the shut finish starting their calls; later
    // ones see the bus draining and start none.
    plugins_.WaitForReaders();
    eventQueue.Stop();
    if (eventThread) {
        // Released if it never was: it then delivers what was queued too.
        if (!deliveryRunning_.load(std::memory_order_acquire)) eventThread->Release();
        eventThread->waitfor();
        eventThread.reset();
    }
    deliveryRunning_.store(false, std::memory_order_release);
}

void Bus::Close() {
    phase_.store(Phase::kClosed, std::memory_order_release);
    eventQueue.Shut();
    DrainQueue();
    // Every plugin is gone: nobody can release what they kept.
    for (const KeptPayload& kept : holdTable.TakeAll()) FreeDelivered(kept.payload, kept.length, kept.handle);
    payloads_.ReleaseAll();
}

void Bus::DrainQueue() {
    // Nothing is left to deliver to; a record still queued (a bus that never
    // delivered) is freed, and an answer among them gives its handle back.
    // The delivery thread has ended: this thread is the queue's consumer now.
    while (EventRecord* record = eventQueue.Next()) FreeDelivered(record->Data, record->Length, record->Handle);
}

void Bus::Post(const EventRecord& record, PostResult& result) noexcept {
    int32_t outcome;
    try {
        outcome = Dispatch(record);
    } catch (...) {
        // Only a table that could not grow throws, before it changed.
        outcome = POST_NO_MEMORY;
    }
    if (outcome != POST_OK) CountRefusal(outcome);
    result.Result = outcome;
}

void Bus::CountRefusal(int32_t outcome) noexcept {
    posterTallies_.Add(outcome == POST_DROPPED ? PostTally::kDropped : PostTally::kRefused);
}

int32_t Bus::Dispatch(const EventRecord& record) {
    if (record.Flags == EVENT_RELEASE) {
        if (phase_.load(std::memory_order_acquire) == Phase::kClosed) return POST_DROPPED;
        ReleasePayload(record);
        posterTallies_.Add(PostTally::kReleases);
        return POST_OK;
    }
    if (record.Source != 0) return PostEvent(record);
    if (record.Flags == EVENT_CANCEL) {
        if (phase_.load(std::memory_order_acquire) == Phase::kClosed) return POST_DROPPED;
        CancelHandle(record.Handle);
        posterTallies_.Add(PostTally::kCancels);
        return POST_OK;
    }
    return FanOutRequest(record);
}

bool Bus::MayWait() const { return deliveryRunning_.load(std::memory_order_acquire) && !OnDeliveryThread(); }

// More posting threads than processors can keep the delivery thread off
// the processors altogether: it waits for one while the posters copy
// payload after payload into fresh buffers, the backlog outgrows the
// cache, and every copy, every delivery and every buffer reused then goes
// to memory (four posters of 1 MiB on two processors delivered half as
// many as one). So a poster that finds a backlog and the delivery thread
// taking nothing for a while gives its processor away before it copies:
// the delivery thread, ready to run, gets its turn, and the buffers come
// back to the pool still in the cache. The yield returns at once where
// nobody waits for the processor, and a poster that sees the delivery
// thread taking records does not yield at all, so that one poster beside a
// busy delivery thread loses nothing.
void Bus::GiveWayToStalledDelivery() const {
    if (eventQueue.QueuedBytes() <= kGiveWayBacklogBytes || !MayWait()) return;
    // What this thread saw last. A thread that posts to two buses takes
    // one's count for progress on the other: it misses a yield, no more.
    thread_local uint64_t takenBefore = 0;
    thread_local std::chrono::steady_clock::time_point takenSince;
    const uint64_t taken = eventQueue.EverTaken();
    const auto now = std::chrono::steady_clock::now();
    if (taken != takenBefore) {
        takenBefore = taken;
        takenSince = now;
    } else if (now - takenSince > kDeliveryStalled) {
        sched_yield();
    }
}

int32_t Bus::PostEvent(const EventRecord& posted) {
    if (phase_.load(std::memory_order_acquire) != Phase::kOpen) return POST_DROPPED;
    const bool hasPayload = posted.Data != nullptr && posted.Length != 0;
    const uint32_t length = hasPayload ? posted.Length : 0;
    // An event the queue could never hold is refused at once; it says
    // nothing about a backlog.
    const uint64_t cost = EventQueue::CostOf(length);
    if (cost > limits_.bytes) return POST_NO_MEMORY;
    // A full queue refuses before the payload is copied.
    if (eventQueue.WouldOverflow(cost)) {
        ReportFullQueue();
        return POST_NO_MEMORY;
    }
    GiveWayToStalledDelivery();
    void* copy = nullptr;
    if (hasPayload) {
        copy = payloads_.Allocate(length);
        if (copy == nullptr) return POST_NO_MEMORY;
        std::memcpy(copy, posted.Data, length);
    }
    int32_t outcome = POST_OK;
    try {
        if (posted.Handle != 0 && !waiterTable.AdmitAnswer(posted.Handle, copy, MayWait())) outcome = POST_DROPPED;
    } catch (const std::bad_alloc&) {
        outcome = POST_NO_MEMORY;
    }
    if (outcome == POST_OK) {
        switch (eventQueue.Push(posted, copy, length)) {
            case EventQueue::Pushed::kQueued: return POST_OK;
            case EventQueue::Pushed::kShut: outcome = POST_DROPPED; break;
            case EventQueue::Pushed::kFull:
                ReportFullQueue();
                outcome = POST_NO_MEMORY;
                break;
            case EventQueue::Pushed::kNoMemory: outcome = POST_NO_MEMORY; break;
        }
        // Admitted but not queued: the answer gives its handle back.
        if (posted.Handle != 0) waiterTable.ReleaseWaiter(posted.Handle, copy);
    }
    payloads_.Free(copy, length);
    return outcome;
}

void Bus::ReportFullQueue() noexcept {
    refusedInEpisode_.fetch_add(1, std::memory_order_relaxed);
    bool alreadyFull = false;
    if (!queueFull_.compare_exchange_strong(alreadyFull, true)) return;
    episodeStartMs_.store(SteadyMillis(), std::memory_order_relaxed);
    const double queued = Mebibytes(eventQueue.QueuedBytes());
    const double limit = Mebibytes(limits_.bytes);
    // The plugin the delivery thread is inside right now is, in all
    // likelihood, the one its time goes to.
    if (PluginCalls* holdingUp = deliveryCall_.load(std::memory_order_acquire))
        Notice(NoticeLevel::kWarning,
               "event queue full (%.1f MiB queued, limit %.1f MiB): events are refused with POST_NO_MEMORY until it "
               "drains; delivery is held up by plugin %s",
               queued, limit, holdingUp->name.c_str());
    else
        Notice(NoticeLevel::kWarning,
               "event queue full (%.1f MiB queued, limit %.1f MiB): events are refused with POST_NO_MEMORY until it "
               "drains",
               queued, limit);
}

void Bus::EndFullQueueEpisode() noexcept {
    if (!queueFull_.load(std::memory_order_relaxed)) return;
    if (eventQueue.QueuedBytes() > limits_.bytes / 2) return;
    if (!queueFull_.exchange(false)) return;
    const uint64_t refused = refusedInEpisode_.exchange(0);
    const int64_t lasted = SteadyMillis() - episodeStartMs_.load(std::memory_order_relaxed);
    Notice(NoticeLevel::kMessage, "event queue has room again: %llu events were refused in %lld.%01lld s",
           static_cast<unsigned long long>(refused), static_cast<long long>(lasted / 1000),
           static_cast<long long>(lasted % 1000 / 100));
}

void Bus::Housekeeping(unsigned tick) noexcept {
    // A full queue that drained just before its episode began, with no
    // delivery since, is found to have room here.
    EndFullQueueEpisode();
    // Queue blocks a backlog took are back with the system within two
    // ticks of its delivery.
    eventQueue.TrimSpares();
    if (tick % kTrimEveryTicks != 0) return;
    payloads_.Trim();
    // After a large backlog has drained, malloc keeps the freed small
    // payloads' pages; give them back too, at this trim and the next: what
    // the payload cache kept of the backlog goes back to malloc only at the
    // next one.
    backlogPeak_ = std::max(backlogPeak_, eventQueue.TakePeak());
    if (backlogPeak_ >= kMallocTrimPeak && eventQueue.QueuedBytes() < kMallocTrimPeak / 4) {
        backlogPeak_ = 0;
        mallocTrimsLeft_ = 2;
    }
    if (mallocTrimsLeft_ > 0) {
        --mallocTrimsLeft_;
        malloc_trim(0);
    }
}

}  // namespace zv
