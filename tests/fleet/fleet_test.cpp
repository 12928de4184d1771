// A fleet of cores on one broker: every core posts a known sequence and
// must receive every other core's, each event exactly once and in the
// order its sender posted it, and none of its own back.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/fleet_core.h"
#include "fleet/fleet_run.h"
#include "fleet/fleet_skips.h"
#include "fleet/fleet_support.h"
#include "support/mqtt_broker.h"

TEST(Fleet, EveryCoreReceivesEveryOtherCoresEventsOnceAndInOrder) {
    ZV_SKIP_OUTSIDE_NATIVE_BUILD();
    ZV_SKIP_WITHOUT_BRIDGE();
    const uint32_t coreCount = FleetFigure("ZV_FLEET_CORES", 20, 40);
    FleetWork work;
    work.events = FleetFigure("ZV_FLEET_EVENTS", 300, 1000);
    work.rate = FleetFigure("ZV_FLEET_RATE", 200, 10);
    ASSERT_GE(coreCount, 2u);

    ScratchFolder scratch;
    MqttBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.reason();
    work.goFile = scratch.path() + "/go";

    std::vector<std::unique_ptr<FleetCore>> cores;
    for (uint32_t i = 0; i < coreCount; ++i) {
        const std::string name = "node" + std::to_string(i);
        cores.push_back(std::make_unique<FleetCore>(BridgeConfiguration(broker.port(), name, 1)));
        ASSERT_TRUE(cores.back()->Start(NodeOf(work, i, coreCount)));
    }
    RunFleetAndExpectEveryEventOnce(Pointers(cores), work, "fleet on one broker", [&] { return broker.Log(); });
}
