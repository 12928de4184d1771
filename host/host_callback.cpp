#include "host/host_callback.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

#include "host/core.h"

namespace zv {

namespace {

// Callers inside HostCallback. Static storage: it outlives every Core.
class CallerCount {
public:
    size_t Enter() {
        const size_t stripe = Stripe();
        stripes_[stripe].inside.fetch_add(1, std::memory_order_seq_cst);
        return stripe;
    }
    void Leave(size_t stripe) { stripes_[stripe].inside.fetch_sub(1, std::memory_order_release); }
    void WaitForZero() {
        for (Stripe_& stripe : stripes_)
            while (stripe.inside.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }

private:
    static constexpr size_t kStripes = 16;
    struct alignas(64) Stripe_ {
        std::atomic<long> inside{0};
    };
    static size_t Stripe() {
        // Constant-initialised, so that reading it costs no check.
        static thread_local size_t mine = kStripes;
        if (mine == kStripes) mine = std::hash<std::thread::id>()(std::this_thread::get_id()) % kStripes;
        return mine;
    }
    Stripe_ stripes_[kStripes];
};

CallerCount callers;

}  // namespace

CorePass::CorePass() : stripe_(callers.Enter()), core_(hostCore.load(std::memory_order_seq_cst)) {}

CorePass::~CorePass() { callers.Leave(stripe_); }

void WaitForCallbacksToLeave() {
    // The caller cleared hostCore with a seq_cst exchange before: with the
    // seq_cst increment in Enter followed by the load of hostCore, a caller
    // either sees hostCore cleared or is seen here.
    callers.WaitForZero();
}

}  // namespace zv

extern "C" int32_t HostCallback(EventRecord* record, PostResult* result) {
    if (result == nullptr) return 0;
    const zv::CorePass pass;
    zv::Core* core = pass.core();
    if (record == nullptr || core == nullptr) {
        result->Result = POST_DROPPED;
        return 0;
    }
    core->bus.Post(*record, *result);
    return 0;
}
