// A poster on a thread of its own, for tests that watch posts block on a
// request handle.
#pragma once

#include <chrono>
#include <future>
#include <string>

#include "support/core_harness.h"
#include "support/records.h"

// A poster on a thread of its own, so the test can watch it block. One
// still blocked when the test ends is woken by cancelling its handle.
class BlockingPoster {
public:
    BlockingPoster(CoreHarness& bus, EventRecord record, std::string payload)
        : bus_(bus),
          handle_(record.Handle),
          payload_(std::move(payload)),
          result_(std::async(std::launch::async, [this, record]() mutable {
              record.Data = payload_.empty() ? nullptr : payload_.data();
              record.Length = static_cast<uint32_t>(payload_.size());
              return bus_.Post(record);
          })) {}
    ~BlockingPoster() {
        if (result_.valid() && !ReturnsWithin(std::chrono::milliseconds(0))) bus_.Post(MakeCancel(handle_));
    }
    bool ReturnsWithin(std::chrono::milliseconds wait) { return result_.wait_for(wait) == std::future_status::ready; }
    int32_t Result() { return result_.get(); }

private:
    CoreHarness& bus_;
    uint32_t handle_;
    std::string payload_;
    std::future<int32_t> result_;
};
