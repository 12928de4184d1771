// The bus's figures for the core's statistics: what was posted, delivered
// and refused, and what the queue, the hold table and the waiter table hold
// now. Counters count from the bus's construction and never go back.
#pragma once

#include <cstdint>

namespace zv {

struct BusFigures {
    uint64_t eventsPosted = 0;     // events and answers queued
    uint64_t eventsDelivered = 0;  // of those, delivered to every receiver
    uint64_t deliveryCalls = 0;    // Write and IOCTL 2 / 3 calls
    uint64_t postsDropped = 0;     // posts answered POST_DROPPED
    uint64_t postsRefused = 0;     // posts answered POST_NO_MEMORY
    uint64_t requestsPosted = 0;
    uint64_t requestsFannedOut = 0;  // Read calls started for requests
    uint64_t cancelsPosted = 0;
    uint64_t releasesPosted = 0;
    uint64_t deliveryPasses = 0;  // records the delivery thread took off the queue
    uint64_t queueLength = 0;
    uint64_t queueHighWater = 0;
    uint64_t queueBytes = 0;  // counted against the limit
    uint64_t queueLimitBytes = 0;
    uint64_t heldBytes = 0;  // payload bytes receivers keep
    uint64_t holdCount = 0;  // payloads receivers keep
    uint64_t handlesInFlight = 0;
    uint64_t handlesCancelled = 0;
    uint64_t handlesUsed = 0;
};

}  // namespace zv
