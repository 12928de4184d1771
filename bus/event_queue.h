// The bus's FIFO of queued records: a chain of fixed-size blocks of
// EventRecord values.
//
// Growing adds a block at the tail; nothing already queued is ever copied
// or moved, so a post costs the same at any length of the queue, and the
// block a post needs can be allocated before its poster takes the lock
// (TryPush takes it from the caller). The consumer takes the whole chain in
// one step (TakeAll) and walks it without the lock; drained blocks come
// back through Recycle, which keeps a few for reuse so that steady traffic
// allocates nothing, and hands back the rest to be released.
//
// Not synchronised: the owner guards every call with its queue lock, except
// the walk of a batch, which belongs to the consumer alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zizuvavizav_plugin.h"

namespace zv {

struct QueueBlock {
    static constexpr size_t kBytes = 64 * 1024;
    static constexpr size_t kHeaderBytes = 2 * sizeof(void*);
    static constexpr size_t kRecords = (kBytes - kHeaderBytes) / sizeof(EventRecord);

    // Mapped straight from the system (so that releasing a block gives its
    // memory back at once); null when the system refuses.
    static QueueBlock* Allocate() noexcept;
    // Releases a whole chain.
    static void Release(QueueBlock* chain) noexcept;

    QueueBlock* next;
    size_t count;  // records written
    EventRecord records[kRecords];
};
static_assert(sizeof(QueueBlock) <= QueueBlock::kBytes);

// A consumer's share of the queue: the records in order.
class QueueBatch {
public:
    QueueBatch() = default;
    QueueBatch(QueueBlock* head, size_t count) : head_(head), block_(head), count_(count) {}
    QueueBatch(QueueBatch&& other) noexcept;
    QueueBatch& operator=(QueueBatch&& other) noexcept;
    QueueBatch(const QueueBatch&) = delete;
    QueueBatch& operator=(const QueueBatch&) = delete;
    // A batch that still holds blocks releases them (records undelivered:
    // their payloads are the owner's business).
    ~QueueBatch();

    size_t size() const { return count_; }
    // The next record, or null at the end. Valid until the batch is
    // recycled or destroyed.
    EventRecord* Next();

    // The chain, for Recycle; the batch is empty afterwards.
    QueueBlock* TakeBlocks();

private:
    QueueBlock* head_ = nullptr;
    QueueBlock* block_ = nullptr;
    size_t index_ = 0;
    size_t count_ = 0;
};

class EventQueue {
public:
    static constexpr size_t kSpareBlocks = 4;

    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;
    ~EventQueue();

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    // Appends a copy of record. When the tail block is full it takes a
    // spare block, or else fresh (setting it to null). False, with nothing
    // changed, when it needs a block and has none: allocate one outside the
    // lock and try again.
    bool TryPush(const EventRecord& record, QueueBlock*& fresh);
    // Moves every queued record into the batch; the queue is empty after.
    QueueBatch TakeAll();
    // Takes back a batch's blocks. Returns those beyond the spares kept,
    // for the caller to Release outside the lock.
    QueueBlock* Recycle(QueueBatch& drained);

private:
    QueueBlock* head_ = nullptr;
    QueueBlock* tail_ = nullptr;
    size_t count_ = 0;
    QueueBlock* spare_ = nullptr;
    size_t spareCount_ = 0;
};

}  // namespace zv
