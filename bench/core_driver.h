// The core under test: a Core started over a throw-away plugins folder
// holding copies of the bench plugins, configured through their control
// blocks before Start, stopped on destruction.
//
// CoreEventBench drives it as an EventBench: the poster plugin's threads
// post through the host callback, exactly as a plugin's threads do, and the
// receiver plugins count what the delivery thread hands them through Write.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core_handle.h"
#include "event_bench.h"
#include "plugin_folder.h"
#include "plugins/bench_control.h"

namespace zv::bench {

inline constexpr uint32_t kPosterId = 0x504F5354u;  // "POST"
inline constexpr uint32_t kKeeperId = 0x4B454550u;  // "KEEP"
inline constexpr uint32_t kReceiverIdBase = 0x52430000u;
inline constexpr uint32_t kReaderIdBase = 0x52440000u;

struct CoreSetup {
    unsigned posterThreads = 0;  // 0: no poster plugin
    unsigned receivers = 0;
    unsigned readers = 0;
    uint64_t keeperCapacity = 0;  // 0: no keeper plugin
};

class CoreBench {
public:
    explicit CoreBench(const CoreSetup& setup);
    ~CoreBench();
    CoreBench(const CoreBench&) = delete;
    CoreBench& operator=(const CoreBench&) = delete;

    BenchPoster& poster() { return *poster_; }
    const BenchPoster& poster() const { return *poster_; }
    const std::vector<BenchReceiver*>& receivers() const { return receivers_; }
    const std::vector<BenchReader*>& readers() const { return readers_; }
    BenchKeeper& keeper() { return *keeper_; }

private:
    ControlHandle& Add(const std::string& plugin, const std::string& fileName);

    PluginFolder folder_;
    std::vector<std::unique_ptr<ControlHandle>> handles_;
    BenchPoster* poster_ = nullptr;
    std::vector<BenchReceiver*> receivers_;
    std::vector<BenchReader*> readers_;
    BenchKeeper* keeper_ = nullptr;
    std::vector<void*> kept_;
    std::unique_ptr<CoreHandle> core_;  // last: stopped before the handles close
};

class CoreEventBench : public EventBench {
public:
    CoreEventBench(unsigned posters, unsigned receivers);

    std::string name() const override { return "core"; }
    unsigned posters() const override { return posters_; }
    const std::vector<BenchReceiver*>& receivers() const override { return bench_.receivers(); }
    void Post(const RoundOrders& orders) override;
    uint64_t refused() const override;

private:
    unsigned posters_;
    CoreBench bench_;
};

}  // namespace zv::bench
