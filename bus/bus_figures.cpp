/*
 * Gathers the bus's counters, from the queue, the tallies and the hold and waiter tables, into one
 * struct returned by value. The reads are not one snapshot, so figures taken while the bus runs
 * need not agree: if 100 events are read as posted and 2 more are queued and delivered before the
 * next read, delivered can show 102.
 */
#include "bus/bus_figures.h"

#include "bus/bus.h"

namespace zv {

BusFigures Bus::Figures() const noexcept {
    BusFigures figures;
    figures.eventsPosted = eventQueue.EverQueued();
    figures.eventsDelivered = delivered_.Read();
    figures.deliveryCalls = deliveryCalls_.Read();
    // CountRefusal sorts these two: POST_DROPPED counts as dropped, every other failure as
    // refused.
    figures.postsDropped = posterTallies_.Read(PostTally::kDropped);
    figures.postsRefused = posterTallies_.Read(PostTally::kRefused);
    figures.requestsPosted = posterTallies_.Read(PostTally::kRequests);
    figures.requestsFannedOut = posterTallies_.Read(PostTally::kFannedOut);
    figures.cancelsPosted = posterTallies_.Read(PostTally::kCancels);
    figures.releasesPosted = posterTallies_.Read(PostTally::kReleases);
    figures.deliveryPasses = passes_.Read();
    figures.queueLength = eventQueue.size();
    figures.queueHighWater = eventQueue.HighWater();
    figures.queueBytes = eventQueue.QueuedBytes();
    figures.queueLimitBytes = limits_.bytes;
    figures.heldBytes = holdTable.KeptBytes();
    figures.holdCount = holdTable.KeptCount();
    figures.handlesInFlight = waiterTable.InFlightCount();
    figures.handlesCancelled = waiterTable.CancelledCount();
    figures.handlesUsed = waiterTable.UsedCount();
    return figures;
}

}  // namespace zv
