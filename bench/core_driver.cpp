/*
 * Installs the requested plugins, fills in their control blocks and only then starts a core over
 * them. CoreEventBench builds on that setup and turns each order into fields of the poster's block
 * followed by a run.
 */
#include "core_driver.h"

#include <stdexcept>

namespace zv::bench {

CoreBench::CoreBench(const CoreSetup& setup) {
    // With zero threads no block exists and poster() must not be called; the same holds for
    // keeper() without capacity.
    if (setup.posterThreads > 0) {
        poster_ = &Add("bench_poster", "poster.so").block<BenchPoster>();
        poster_->id = kPosterId;
        poster_->threads = setup.posterThreads;
    }
    for (unsigned i = 0; i < setup.receivers; ++i) {
        BenchReceiver& receiver = Add("bench_receiver", "receiver" + std::to_string(i) + ".so").block<BenchReceiver>();
        // The index keeps ids and file names distinct: receiver 2 gets the base plus 2 and
        // "receiver2.so".
        receiver.id = kReceiverIdBase + i;
        receiver.mask = BENCH_EVENT_MASK;
        receivers_.push_back(&receiver);
    }
    for (unsigned i = 0; i < setup.readers; ++i) {
        BenchReader& reader = Add("bench_reader", "reader" + std::to_string(i) + ".so").block<BenchReader>();
        reader.id = kReaderIdBase + i;
        reader.mask = BENCH_REQUEST_MASK;
        readers_.push_back(&reader);
    }
    if (setup.keeperCapacity > 0) {
        // Sized before its address is handed over; resizing it later could leave the plugin with a
        // dangling pointer.
        kept_.resize(setup.keeperCapacity);
        keeper_ = &Add("bench_keeper", "keeper.so").block<BenchKeeper>();
        keeper_->id = kKeeperId;
        keeper_->kept = kept_.data();
        keeper_->capacity = kept_.size();
    }
    core_ = std::make_unique<CoreHandle>(folder_.executable());
    if (!core_->Start()) throw std::runtime_error("the core did not start");
}

CoreBench::~CoreBench() { core_->Stop(); }

ControlHandle& CoreBench::Add(const std::string& plugin, const std::string& fileName) {
    // Handles are held by pointer, so the references returned here survive growth of the vector.
    handles_.push_back(std::make_unique<ControlHandle>(folder_.Install(plugin, fileName)));
    return *handles_.back();
}

CoreEventBench::CoreEventBench(unsigned posters, unsigned receivers)
    : posters_(posters), bench_(CoreSetup{.posterThreads = posters, .receivers = receivers}) {}

void CoreEventBench::Post(const RoundOrders& orders) {
    BenchPoster& poster = bench_.poster();
    poster.kind = BENCH_POST_EVENTS;
    poster.address = BENCH_EVENT_ADDRESS;
    poster.payload = orders.payload;
    poster.stamp = orders.stamp ? 1 : 0;
    poster.perThread = orders.perThread;
    poster.pacingNs = static_cast<uint64_t>(orders.pacingNs);
    // Comes last, once the whole order is in the block.
    poster.run();
}

uint64_t CoreEventBench::refused() const { return bench_.poster().refused; }

}  // namespace zv::bench
