// A fleet of cores on one broker: every core posts a known sequence and
// must receive every other core's, each event exactly once and in the
// order its sender posted it, and none of its own back.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/fleet_core.h"
#include "fleet/fleet_log.h"
#include "fleet/fleet_skips.h"
#include "fleet/fleet_support.h"
#include "support/mqtt_broker.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

std::vector<FleetCore*> Pointers(const std::vector<std::unique_ptr<FleetCore>>& cores) {
    std::vector<FleetCore*> pointers;
    for (const auto& core : cores) pointers.push_back(core.get());
    return pointers;
}

}  // namespace

TEST(Fleet, EveryCoreReceivesEveryOtherCoresEventsOnceAndInOrder) {
    ZV_SKIP_OUTSIDE_NATIVE_BUILD();
    ZV_SKIP_WITHOUT_BRIDGE();
    const uint32_t coreCount = FleetFigure("ZV_FLEET_CORES", 20, 40);
    const uint32_t events = FleetFigure("ZV_FLEET_EVENTS", 300, 1000);
    const uint32_t rate = FleetFigure("ZV_FLEET_RATE", 200, 10);
    ASSERT_GE(coreCount, 2u);

    ScratchFolder scratch;
    MqttBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.reason();
    const std::string go = scratch.path() + "/go";

    std::vector<std::unique_ptr<FleetCore>> cores;
    for (uint32_t i = 0; i < coreCount; ++i) {
        const std::string name = "node" + std::to_string(i);
        cores.push_back(std::make_unique<FleetCore>(BridgeConfiguration(broker.port(), name, 1)));
        NodeSettings node;
        node.index = i;
        node.nodes = coreCount;
        node.events = events;
        node.rate = rate;
        node.goFile = go;
        ASSERT_TRUE(cores.back()->Start(node));
    }
    const std::vector<FleetCore*> all = Pointers(cores);

    // Every path through the broker is open once every node has heard
    // every other's beacon.
    const bool ready = WaitForNodes(
        all, [](const NodeLog& log) { return log.ready; }, seconds(60));
    if (!ready) {
        for (uint32_t i = 0; i < coreCount; ++i)
            if (!ReadNodeLog(cores[i]->logPath()).ready)
                ADD_FAILURE() << "node" << i << " not ready; running " << cores[i]->Running() << "\n"
                              << cores[i]->Error();
        FAIL() << "the fleet did not come together\n" << broker.Log();
    }

    const auto begun = Clock::now();
    Touch(go);
    const uint64_t perCore = uint64_t{coreCount - 1} * events;
    const auto limit = seconds(30) + milliseconds(uint64_t{events} * 1000 / (rate > 0 ? rate : 1000) * 3);
    const bool complete = WaitForNodes(
        all, [&](const NodeLog& log) { return log.done && log.received >= perCore; }, limit);
    const double took = std::chrono::duration<double>(Clock::now() - begun).count();
    // A copy sent twice, or an echo, would come right behind the last
    // event: give it a moment to show.
    std::this_thread::sleep_for(milliseconds(300));

    Tally total;
    uint64_t posted = 0, refused = 0;
    for (uint32_t i = 0; i < coreCount; ++i) {
        const NodeLog log = ReadNodeLog(cores[i]->logPath());
        const Tally tally = Count(log, i, Indices(coreCount), events);
        posted += log.posted;
        refused += log.refused;
        EXPECT_TRUE(tally.lost == 0 && tally.duplicated == 0 && tally.outOfOrder == 0 && tally.echoes == 0 &&
                    tally.foreign == 0 && tally.damaged == 0)
            << "node" << i << ": " << tally.Describe() << (log.damaged.empty() ? "" : "; " + log.damaged[0]);
        total += tally;
    }
    std::printf(
        "fleet: %u cores on one broker at QoS 1, %u events each at %u/s (%llu posted, %llu refused); %s; %.2f s\n",
        coreCount, events, rate, static_cast<unsigned long long>(posted), static_cast<unsigned long long>(refused),
        total.Describe().c_str(), took);
    EXPECT_TRUE(complete) << "not every event arrived within " << limit.count() << " ms";
    EXPECT_EQ(posted, uint64_t{coreCount} * events);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(total.expected, uint64_t{coreCount} * perCore);
    EXPECT_EQ(total.lost, 0u);
    EXPECT_EQ(total.duplicated, 0u);
    EXPECT_EQ(total.outOfOrder, 0u);
    EXPECT_EQ(total.echoes, 0u);

    for (uint32_t i = 0; i < coreCount; ++i) {
        EXPECT_TRUE(cores[i]->Running()) << "node" << i << " ended early\n" << cores[i]->Error();
        EXPECT_EQ(cores[i]->Stop(), 0) << "node" << i << "\n" << cores[i]->Error();
    }
}
