#include "bus/poster_tallies.h"

namespace zv {

namespace {
std::atomic<size_t> nextStripe{0};
}  // namespace

size_t PosterTallies::StripeOfThisThread() noexcept {
    // Constant-initialised, so that reading it costs no check; threads take
    // the stripes in turn, which spreads a few posters better than a hash.
    static thread_local size_t mine = kStripes;
    if (mine == kStripes) mine = nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return mine;
}

uint64_t PosterTallies::Read(PostTally which) const noexcept {
    uint64_t sum = 0;
    for (const Stripe& stripe : stripes_)
        sum += stripe.values[static_cast<unsigned>(which)].load(std::memory_order_relaxed);
    return sum;
}

}  // namespace zv
