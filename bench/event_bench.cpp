/*
 * Runs one benchmark round over any EventBench. RunRound resets the receivers' shared fields, lets
 * the bus post, then polls until each receiver has stamped a completion time. The calling thread
 * and the receivers meet in the BenchReceiver fields, so arming has to come before posting and
 * waiting after it.
 */
#include "event_bench.h"

#include <algorithm>
#include <stdexcept>

#include "clock.h"

namespace zv::bench {

namespace {
constexpr int64_t kPollNs = 100 * kNsPerUs;
// Generous: a round that takes this long has lost events.
constexpr int64_t kRoundTimeoutNs = 60 * kNsPerSecond;
}  // namespace

void ArmReceivers(EventBench& bench, uint64_t expected, std::vector<std::vector<int64_t>>* latencies) {
    const std::vector<BenchReceiver*>& receivers = bench.receivers();
    // The buffers get their full size here because the receivers are handed raw pointers into
    // them; resizing one during a round would leave its pointer dangling.
    if (latencies != nullptr) latencies->assign(receivers.size(), std::vector<int64_t>(expected));
    for (size_t i = 0; i < receivers.size(); ++i) {
        BenchReceiver& receiver = *receivers[i];
        receiver.target = expected;
        receiver.latencies = latencies != nullptr ? (*latencies)[i].data() : nullptr;
        receiver.latencyCapacity = latencies != nullptr ? expected : 0;
        __atomic_store_n(&receiver.holdUp, 0u, __ATOMIC_RELAXED);
        // Zero means unfinished to AwaitReceivers; a time left over from the previous round would
        // end the wait at once.
        __atomic_store_n(&receiver.doneNs, int64_t{0}, __ATOMIC_RELAXED);
        // The release store comes last, so a thread that acquires this value also sees the plain
        // fields written above.
        __atomic_store_n(&receiver.delivered, uint64_t{0}, __ATOMIC_RELEASE);
    }
}

int64_t AwaitReceivers(const EventBench& bench, int64_t timeoutNs) {
    // One deadline covers the whole set of receivers; it does not start afresh for each.
    const int64_t deadline = NowNs() + timeoutNs;
    int64_t last = 0;
    for (BenchReceiver* receiver : bench.receivers()) {
        int64_t done;
        while ((done = __atomic_load_n(&receiver->doneNs, __ATOMIC_ACQUIRE)) == 0) {
            if (NowNs() > deadline) {
                throw std::runtime_error(bench.name() + ": a receiver saw " +
                                         std::to_string(__atomic_load_n(&receiver->delivered, __ATOMIC_ACQUIRE)) +
                                         " of " + std::to_string(receiver->target) + " events");
            }
            SleepForNs(kPollNs);
        }
        // Polling order does not matter: completions at 500 and 300 give 500 whichever is awaited
        // first.
        last = std::max(last, done);
    }
    return last;
}

int64_t RunRound(EventBench& bench, const RoundOrders& orders, std::vector<int64_t>* latencies) {
    // Each receiver gets the events of every poster: 4 posters at 1000 each make 4000 expected.
    const uint64_t expected = orders.perThread * bench.posters();
    std::vector<std::vector<int64_t>> perReceiver;
    ArmReceivers(bench, expected, latencies != nullptr ? &perReceiver : nullptr);
    const int64_t released = NowNs();
    bench.Post(orders);
    const int64_t last = AwaitReceivers(bench, kRoundTimeoutNs);
    if (latencies != nullptr) {
        for (const std::vector<int64_t>& samples : perReceiver)
            latencies->insert(latencies->end(), samples.begin(), samples.end());
    }
    return last - released;
}

}  // namespace zv::bench
