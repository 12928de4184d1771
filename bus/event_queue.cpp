#include "bus/event_queue.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace zv {

QueueBlock* QueueBlock::Allocate() noexcept {
    void* memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    auto* block = static_cast<QueueBlock*>(memory);
    block->next = nullptr;
    block->count = 0;
    return block;
}

void QueueBlock::Release(QueueBlock* chain) noexcept {
    while (chain != nullptr) {
        QueueBlock* next = chain->next;
        munmap(chain, kBytes);
        chain = next;
    }
}

QueueBatch::QueueBatch(QueueBatch&& other) noexcept
    : head_(std::exchange(other.head_, nullptr)),
      block_(std::exchange(other.block_, nullptr)),
      index_(std::exchange(other.index_, 0)),
      count_(std::exchange(other.count_, 0)) {}

QueueBatch& QueueBatch::operator=(QueueBatch&& other) noexcept {
    if (this != &other) {
        QueueBlock::Release(head_);
        head_ = std::exchange(other.head_, nullptr);
        block_ = std::exchange(other.block_, nullptr);
        index_ = std::exchange(other.index_, 0);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

QueueBatch::~QueueBatch() { QueueBlock::Release(head_); }

EventRecord* QueueBatch::Next() {
    while (block_ != nullptr && index_ == block_->count) {
        block_ = block_->next;
        index_ = 0;
    }
    if (block_ == nullptr) return nullptr;
    return &block_->records[index_++];
}

QueueBlock* QueueBatch::TakeBlocks() {
    block_ = nullptr;
    index_ = 0;
    count_ = 0;
    return std::exchange(head_, nullptr);
}

EventQueue::~EventQueue() {
    QueueBlock::Release(head_);
    QueueBlock::Release(spare_);
}

bool EventQueue::TryPush(const EventRecord& record, QueueBlock*& fresh) {
    if (tail_ == nullptr || tail_->count == QueueBlock::kRecords) {
        QueueBlock* block;
        if (spare_ != nullptr) {
            block = spare_;
            spare_ = block->next;
            --spareCount_;
        } else if (fresh != nullptr) {
            block = std::exchange(fresh, nullptr);
        } else {
            return false;
        }
        block->next = nullptr;
        block->count = 0;
        if (tail_ == nullptr)
            head_ = block;
        else
            tail_->next = block;
        tail_ = block;
    }
    std::memcpy(&tail_->records[tail_->count], &record, sizeof record);
    ++tail_->count;
    ++count_;
    return true;
}

QueueBatch EventQueue::TakeAll() {
    QueueBatch batch(head_, count_);
    head_ = tail_ = nullptr;
    count_ = 0;
    return batch;
}

QueueBlock* EventQueue::Recycle(QueueBatch& drained) {
    QueueBlock* chain = drained.TakeBlocks();
    while (chain != nullptr && spareCount_ < kSpareBlocks) {
        QueueBlock* next = chain->next;
        chain->next = spare_;
        spare_ = chain;
        ++spareCount_;
        chain = next;
    }
    return chain;
}

}  // namespace zv
