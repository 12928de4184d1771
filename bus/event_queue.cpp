#include "bus/event_queue.h"

#include <cstring>

namespace {
constexpr size_t kInitialCapacity = 64;
}

void EventQueue::push(const EventRecord& record) {
    if (count_ == capacity_) grow();
    std::memcpy(&ring_[(head_ + count_) % capacity_], &record, sizeof record);
    ++count_;
}

bool EventQueue::pop(EventRecord& out) {
    if (count_ == 0) return false;
    std::memcpy(&out, &ring_[head_], sizeof out);
    head_ = (head_ + 1) % capacity_;
    --count_;
    return true;
}

void EventQueue::grow() {
    const size_t capacity = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
    std::unique_ptr<EventRecord[]> ring(new EventRecord[capacity]);
    for (size_t i = 0; i < count_; ++i) std::memcpy(&ring[i], &ring_[(head_ + i) % capacity_], sizeof(EventRecord));
    ring_ = std::move(ring);
    capacity_ = capacity;
    head_ = 0;
}
