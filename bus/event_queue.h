// The bus's FIFO of posted events: many posters, one consumer (the delivery
// thread), records kept by value in a chain of fixed-size blocks.
//
// Posters append under queueLock, one record at a time, and publish it with
// a release store of the block's count; the consumer reads published
// records without any lock, in order, straight from the block. Growing adds
// a block at the tail, allocated outside the lock: nothing queued is ever
// copied or moved, so a post costs the same at any length of the queue.
// A block the consumer has read to the end goes back under the lock to the
// spares, for posters to reuse: traffic that keeps coming maps and faults
// in nothing, and the consumer never waits for the system to unmap a
// block. TrimSpares, the owner's upkeep, unmaps the spares beyond a few
// that no post needed since its previous call, so memory a backlog took
// returns to the system two calls after it has been delivered.
//
// The consumer sleeps on wakeEvent only once nothing is left and nothing
// came while it looked for a short while (as long as records have lately
// taken to come, at most 100 µs); a poster signals it only when it sleeps. Records are delivered in the order their
// posters took queueLock.
//
// The queue keeps count of the memory its records hold (each costs its
// payload length plus the size of a record) from the post until the
// consumer asks for the next record, and refuses a post beyond its limit.
//
// Roles: Push from any thread; Next and WaitForRecords from one consumer
// thread at a time (the delivery thread, or the thread that drains the
// queue once it has ended); Open, Shut and Stop from the owner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "bus/call_clock.h"
#include "bus/tally.h"
#include "threads/mutex.h"
#include "zizuvavizav_plugin.h"

namespace zv {

struct QueueBlock {
    static constexpr size_t kBytes = 64 * 1024;
    static constexpr size_t kHeaderBytes = 2 * sizeof(uint64_t);
    static constexpr size_t kRecords = (kBytes - kHeaderBytes) / sizeof(EventRecord);

    // Mapped straight from the system (so that releasing a block gives its
    // memory back at once); null when the system refuses.
    static QueueBlock* Allocate() noexcept;
    // Releases a whole chain, linked through next.
    static void Release(QueueBlock* chain) noexcept;
    // Blocks mapped right now, in every queue; for tests and statistics.
    static size_t Mapped() noexcept;

    std::atomic<QueueBlock*> next;
    std::atomic<size_t> published;  // records written and visible to the consumer
    EventRecord records[kRecords];
};
static_assert(sizeof(QueueBlock) <= QueueBlock::kBytes);

class EventQueue {
public:
    static constexpr size_t kSpareBlocks = 4;

    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;
    // Frees every block; records still queued are dropped (their payloads
    // are the owner's business).
    ~EventQueue();

    enum class Pushed { kQueued, kShut, kFull, kNoMemory };
    // Appends record with data and length in place of its own, and its
    // padding zeroed: queued; shut (posts are refused); full (it would go
    // beyond the limit); or no memory for a block.
    Pushed Push(const EventRecord& record, void* data, uint32_t length) EXCLUDES(queueLock);
    // Whether a record of this cost would go beyond the limit now; a quick
    // look before a payload is copied, which Push confirms.
    bool WouldOverflow(uint64_t cost) const { return QueuedBytes() + cost > limit_; }
    static uint64_t CostOf(uint32_t length) { return sizeof(EventRecord) + uint64_t{length}; }

    // The owner. Open: posts are accepted. Shut: posts are refused from now
    // on; once it returns, nothing more is published. Stop: the consumer's
    // wait ends for good once nothing is left.
    void Open() EXCLUDES(queueLock);
    void Shut() EXCLUDES(queueLock);
    void Stop() EXCLUDES(queueLock);
    // Before Open.
    void SetLimit(uint64_t bytes) { limit_ = bytes; }
    // The most the records held since the previous call; the owner's upkeep.
    uint64_t TakePeak() EXCLUDES(queueLock);
    // Unmaps the spare blocks, beyond kSpareBlocks, that stayed spare since
    // the previous call; the owner's upkeep, from any thread.
    void TrimSpares() EXCLUDES(queueLock);

    // The consumer. The next published record, or null when none is. The
    // record stays valid until the next call.
    EventRecord* Next() EXCLUDES(queueLock);
    // Returns true once a record is published, false once stopped with
    // nothing left.
    bool WaitForRecords() EXCLUDES(queueLock);

    // Records published and not yet taken by the consumer; a snapshot.
    size_t size() const {
        return static_cast<size_t>(pushed_.load(std::memory_order_acquire) - taken_.load(std::memory_order_acquire));
    }
    // Records ever published; the most published and not yet taken at once,
    // as each poster saw it right after publishing under queueLock.
    uint64_t EverQueued() const { return pushed_.load(std::memory_order_relaxed); }
    // Records the consumer ever took: it moves while the consumer runs.
    uint64_t EverTaken() const { return taken_.load(std::memory_order_relaxed); }
    uint64_t HighWater() const { return highWater_.Read(); }
    // Memory the queued records hold, within the last few dozen delivered.
    uint64_t QueuedBytes() const {
        const uint64_t queued = queuedCost_.load(std::memory_order_relaxed);
        const uint64_t delivered = deliveredCost_.load(std::memory_order_relaxed);
        return queued > delivered ? queued - delivered : 0;
    }

private:
    enum class Appended { kDone, kShut, kFull, kNeedBlock };
    Appended Append(const EventRecord& record, void* data, uint32_t length, QueueBlock*& fresh) REQUIRES(queueLock);
    // Takes a block the consumer read to the end.
    void KeepSpare(QueueBlock* block) REQUIRES(queueLock);

    // The consumer, on its own: is there a record it has not read?
    bool HasUnread() const;
    EventRecord* TakeNext() EXCLUDES(queueLock);
    static constexpr unsigned kCostPublishEvery = 64;

    // Posters' side. Each side's members lie on cache lines of their own,
    // so that neither writes a line the other is reading.
    alignas(64) threads::mutex queueLock;
    threads::condition wakeEvent;
    QueueBlock* tail_ GUARDED_BY(queueLock) = nullptr;
    QueueBlock* spare_ GUARDED_BY(queueLock) = nullptr;
    size_t spareCount_ GUARDED_BY(queueLock) = 0;
    // The fewest spares since the last TrimSpares: that many were not needed.
    size_t leastSpares_ GUARDED_BY(queueLock) = 0;
    bool accepting_ GUARDED_BY(queueLock) = false;
    bool stopping_ GUARDED_BY(queueLock) = false;
    bool sleeping_ GUARDED_BY(queueLock) = false;  // the consumer waits on wakeEvent
    // The first block ever appended, where the consumer begins.
    std::atomic<QueueBlock*> first_{nullptr};
    // Written by posters under queueLock; read anywhere.
    std::atomic<uint64_t> pushed_{0};
    std::atomic<uint64_t> queuedCost_{0};  // the cost of every record ever queued
    uint64_t peak_ GUARDED_BY(queueLock) = 0;
    Tally highWater_;  // changed under queueLock
    uint64_t limit_ = UINT64_MAX;

    // The consumer's own; no lock, one consumer at a time.
    alignas(64) QueueBlock* head_ = nullptr;
    size_t index_ = 0;
    // Records of head_ known to be published: the block's count is read
    // again only when the consumer has caught up with it.
    size_t seen_ = 0;
    std::atomic<uint64_t> taken_{0};
    // The cost of every record the consumer is done with: published every
    // few dozen records, and whenever it has caught up.
    std::atomic<uint64_t> deliveredCost_{0};
    uint64_t unpublishedCost_ = 0;
    uint64_t lastCost_ = 0;  // of the record handed out last, in use until the next call
    unsigned sincePublished_ = 0;
    // How long WaitForRecords looks for a record before it sleeps, and how
    // long the last record took to come.
    std::chrono::steady_clock::duration lookFor_ = std::chrono::microseconds(2);
    std::chrono::steady_clock::duration lastWait_ = std::chrono::milliseconds(1);
};

}  // namespace zv
