// What posters count: outcomes of the host callback that many threads
// reach at once. Each thread adds on a stripe of its own (one cache line
// per stripe, a thread's stripe fixed on its first post), so posting
// threads do not pass one line back and forth; a reader sums the stripes.
// Threads beyond the stripe count share stripes, still exactly counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bus/tally.h"

namespace zv {

enum class PostTally : unsigned {
    kRequests,   // requests accepted
    kFannedOut,  // Read calls started for requests
    kCancels,    // cancellations accepted
    kReleases,   // releases accepted
    kDropped,    // posts answered POST_DROPPED
    kRefused,    // posts answered POST_NO_MEMORY
    kCount
};

class PosterTallies {
public:
    void Add(PostTally which, uint64_t amount = 1) noexcept {
        if constexpr (kStatistics)
            stripes_[StripeOfThisThread()].values[static_cast<unsigned>(which)].fetch_add(amount,
                                                                                          std::memory_order_relaxed);
    }
    uint64_t Read(PostTally which) const noexcept;

private:
    static constexpr size_t kStripes = 16;
    struct alignas(64) Stripe {
        std::atomic<uint64_t> values[static_cast<unsigned>(PostTally::kCount)] = {};
    };
    static size_t StripeOfThisThread() noexcept;

    Stripe stripes_[kStripes];
};

}  // namespace zv
