/*
 * Wires posting threads, a ReferenceBus and one BenchReceiver per receiver into one bench, with
 * bench_receive() doing the work for each delivery.
 */
#include "reference_bench.h"

#include "core_driver.h"

namespace zv::bench {

namespace {
uint32_t Receive(void* context, const EventRecord& record) {
    return bench_receive(static_cast<BenchReceiver*>(context), record.Body);
}
}  // namespace

ReferenceEventBench::ReferenceEventBench(unsigned posters, unsigned receivers) {
    for (unsigned i = 0; i < receivers; ++i) {
        states_.push_back(std::make_unique<BenchReceiver>());
        receivers_.push_back(states_.back().get());
        bus_.AddReceiver(kReceiverIdBase + i, BENCH_EVENT_MASK, &Receive, states_.back().get());
    }
    bus_.Start();
    posters_ = std::make_unique<PostingThreads>(posters, [this](unsigned) -> PostingThreads::Sender {
        return [this](EventRecord& record) { return bus_.Post(record) == POST_OK; };
    });
}

ReferenceEventBench::~ReferenceEventBench() {
    // The posters' sender calls bus_.Post, so they go before the bus; Stop then delivers what they
    // left queued.
    posters_.reset();
    bus_.Stop();
}

}  // namespace zv::bench
