// A fleet over a real network path: the broker and every core each in a
// network namespace of its own, joined by a switch, so that the bridge
// reaches its broker through an interface of its host and not through
// loopback. Skips where this process may not make namespaces.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/fleet_core.h"
#include "fleet/fleet_run.h"
#include "fleet/fleet_skips.h"
#include "fleet/fleet_support.h"
#include "fleet/network_namespaces.h"
#include "support/mqtt_broker.h"

namespace {
// The broker's port on its host's network address; its namespace is its
// own, so no other program can hold the port.
constexpr int kNetworkPort = 1883;
}  // namespace

TEST(FleetAcrossNamespaces, EveryCoreReceivesEveryOtherCoresEventsOnceAndInOrder) {
    ZV_SKIP_OUTSIDE_NATIVE_BUILD();
    ZV_SKIP_WITHOUT_BRIDGE();
    const uint32_t coreCount = FleetFigure("ZV_NAMESPACE_CORES", 6, 20);
    FleetWork work;
    work.events = FleetFigure("ZV_NAMESPACE_EVENTS", 200, 1000);
    work.rate = FleetFigure("ZV_NAMESPACE_RATE", 200, 50);
    ASSERT_GE(coreCount, 2u);

    // Declared first, so that everything started inside the namespaces
    // has been stopped before they are deleted.
    NetworkNamespaces network;
    if (!network.Create()) GTEST_SKIP() << "no network namespaces here: " << network.reason();
    const std::string brokerAddress = network.AddHost("broker");
    ASSERT_FALSE(brokerAddress.empty()) << network.reason();

    ScratchFolder scratch;
    MqttBrokerOptions options;
    options.extraConfiguration = "listener " + std::to_string(kNetworkPort) + " " + brokerAddress + "\n";
    MqttBroker broker(options);
    // Started, and waited for on its loopback, from inside its namespace.
    bool brokerStarted = false;
    ASSERT_TRUE(network.RunIn("broker", [&] { brokerStarted = broker.Start(); })) << network.reason();
    ASSERT_TRUE(brokerStarted) << broker.reason();
    work.goFile = scratch.path() + "/go";

    std::vector<std::unique_ptr<FleetCore>> cores;
    std::vector<std::string> addresses;
    for (uint32_t i = 0; i < coreCount; ++i) {
        const std::string name = "node" + std::to_string(i);
        const std::string address = network.AddHost(name);
        ASSERT_FALSE(address.empty()) << network.reason();
        addresses.push_back(address);
        cores.push_back(std::make_unique<FleetCore>(BridgeConfiguration(kNetworkPort, name, 1, brokerAddress)));
        const NodeSettings node = NodeOf(work, i, coreCount);
        bool started = false;
        ASSERT_TRUE(network.RunIn(name, [&] { started = cores.back()->Start(node); })) << network.reason();
        ASSERT_TRUE(started) << cores.back()->Error();
    }
    RunFleetAndExpectEveryEventOnce(Pointers(cores), work, "fleet across network namespaces",
                                    [&] { return broker.Log(); });

    // Every bridge came in over the network, from its own host's address.
    const std::string log = broker.Log();
    for (uint32_t i = 0; i < coreCount; ++i)
        EXPECT_NE(log.find("New client connected from " + addresses[i] + ":"), std::string::npos)
            << "node" << i << " (" << addresses[i] << ") never connected over the network\n"
            << log;
}
