// The bus's FIFO of queued records: an unbounded ring of EventRecord values.
// It grows by doubling and never shrinks, so in steady state appending and
// taking allocate nothing. Not synchronised: the Core guards it with
// queueLock.
#pragma once

#include <cstddef>
#include <memory>

#include "zizuvavizav_plugin.h"

class EventQueue {
public:
    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    // Appends a copy of record at the back.
    void push(const EventRecord& record);
    // Moves the front record into out and removes it; false when empty.
    bool pop(EventRecord& out);

private:
    void grow();

    std::unique_ptr<EventRecord[]> ring_;
    size_t capacity_ = 0;
    size_t head_ = 0;
    size_t count_ = 0;
};
