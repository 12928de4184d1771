// Two sites, each with its own broker and two cores, the brokers joined by
// the broker's own bridge (connection, address and topic lines in one
// broker's configuration): events cross between the sites both ways, and
// every core receives every other core's events once and in order, with
// the plugin configured exactly as on one broker.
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

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TwoSites, EventsCrossTheBrokersBridgeBothWays) {
    ZV_SKIP_IN_SANITIZED_BUILD();
    ZV_SKIP_WITHOUT_BRIDGE();
    constexpr uint32_t kCores = 4;  // 0 and 1 on the first site, 2 and 3 on the second
    const uint32_t events = FleetFigure("ZV_SITES_EVENTS", 200, 5000);
    const uint32_t rate = FleetFigure("ZV_SITES_RATE", 200, 1000);

    ScratchFolder scratch;
    MqttBroker second;
    ASSERT_TRUE(second.Start()) << second.reason();
    // MQTT 5 across the bridge too, or the events' user properties would
    // not cross.
    MqttBrokerOptions bridged;
    bridged.extraConfiguration = "connection to-second\naddress 127.0.0.1:" + std::to_string(second.port()) +
                                 "\ntopic zizuvavizav/# both 1\nbridge_protocol_version mqttv50\nrestart_timeout 1\n";
    MqttBroker first(bridged);
    ASSERT_TRUE(first.Start()) << first.reason();

    const std::string go = scratch.path() + "/go";
    std::vector<std::unique_ptr<FleetCore>> cores;
    std::vector<FleetCore*> all;
    for (uint32_t i = 0; i < kCores; ++i) {
        const std::string name = "node" + std::to_string(i);
        const int port = i < 2 ? first.port() : second.port();
        cores.push_back(std::make_unique<FleetCore>(BridgeConfiguration(port, name, 1)));
        all.push_back(cores.back().get());
        ASSERT_TRUE(cores.back()->Start(NodeSettings{i, kCores, events, rate, 256, go}));
    }
    ASSERT_TRUE(WaitForNodes(
        all, [](const NodeLog& log) { return log.ready; }, seconds(30)))
        << first.Log() << second.Log();

    Touch(go);
    const uint64_t perCore = uint64_t{kCores - 1} * events;
    const bool complete = WaitForNodes(
        all, [&](const NodeLog& log) { return log.done && log.received >= perCore; }, seconds(60));
    std::this_thread::sleep_for(milliseconds(300));

    Tally total;
    for (uint32_t i = 0; i < kCores; ++i) {
        const NodeLog log = ReadNodeLog(cores[i]->logPath());
        const Tally tally = Count(log, i, Indices(kCores), events);
        EXPECT_EQ(log.posted, events) << "node" << i;
        EXPECT_TRUE(tally.lost == 0 && tally.duplicated == 0 && tally.outOfOrder == 0 && tally.echoes == 0 &&
                    tally.foreign == 0 && tally.damaged == 0)
            << "node" << i << ": " << tally.Describe();
        // What came from the other site, in particular.
        for (uint32_t sender = i < 2 ? 2 : 0, end = sender + 2; sender < end; ++sender) {
            const auto found = log.events.find(sender);
            EXPECT_EQ(found == log.events.end() ? 0u : found->second.size(), events)
                << "node" << i << " from node" << sender << " across the sites";
        }
        total += tally;
    }
    std::printf("two sites, %u cores, %u events each: %s\n", kCores, events, total.Describe().c_str());
    EXPECT_TRUE(complete);
    for (FleetCore* core : all) EXPECT_EQ(core->Stop(), 0) << core->Error();
}
