// The reference design driven as an EventBench: PostingThreads post into a
// ReferenceBus whose receivers run bench_receive(), the work the receiver
// plugins do in the core.
#pragma once

#include <memory>
#include <vector>

#include "event_bench.h"
#include "posting_threads.h"
#include "reference_bus.h"

namespace zv::bench {

class ReferenceEventBench : public EventBench {
public:
    ReferenceEventBench(unsigned posters, unsigned receivers);
    ~ReferenceEventBench() override;

    std::string name() const override { return "reference"; }
    unsigned posters() const override { return posters_->count(); }
    const std::vector<BenchReceiver*>& receivers() const override { return receivers_; }
    void Post(const RoundOrders& orders) override { posters_->Run(orders); }
    uint64_t refused() const override { return posters_->refused(); }

    ReferenceBus& bus() { return bus_; }

private:
    std::vector<std::unique_ptr<BenchReceiver>> states_;
    std::vector<BenchReceiver*> receivers_;
    ReferenceBus bus_;
    std::unique_ptr<PostingThreads> posters_;
};

}  // namespace zv::bench
