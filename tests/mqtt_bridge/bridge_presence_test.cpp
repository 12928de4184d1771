// What the broker shows of a server: retained online and module status at
// connect, offline at a clean stop, and the will when a core dies. And a
// broker restart that loses nothing the bridge had accepted.
#include <signal.h>

#include <gtest/gtest.h>

#include "support/mqtt_broker.h"
#include "support/mqtt_client.h"
#include "support/mqtt_site.h"
#include "support/wait.h"

namespace {

TEST(BridgePresence, OnlineWithModulesThenOfflineAtACleanStop) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    MqttBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.reason();
    MqttSite a(BridgeConfigText("site-a", broker.port()));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(a.WaitSubscribed()) << a.core().Err();

    // The module document comes once every plugin has opened, which may be
    // after the bridge has connected: a dashboard already there then has it
    // live. One that comes once the broker has it still sees both, retained.
    MqttTestClient early(broker.port());
    ASSERT_TRUE(early.connected());
    ASSERT_TRUE(early.Subscribe("zizuvavizav/+/modules"));
    ASSERT_TRUE(early.WaitFor("zizuvavizav/site-a/modules", "")) << a.core().Err();
    MqttTestClient dashboard(broker.port());
    ASSERT_TRUE(dashboard.connected());
    ASSERT_TRUE(dashboard.Subscribe("zizuvavizav/+/status"));
    ASSERT_TRUE(dashboard.Subscribe("zizuvavizav/+/modules"));
    MqttReceived status, modules;
    ASSERT_TRUE(dashboard.WaitFor("zizuvavizav/site-a/status", "online", &status));
    EXPECT_TRUE(status.retained);
    ASSERT_TRUE(dashboard.WaitFor("zizuvavizav/site-a/modules", "", &modules)) << a.core().Err();
    EXPECT_TRUE(modules.retained);
    EXPECT_EQ(modules.payload.rfind("<?xml", 0), 0u) << modules.payload;
    EXPECT_NE(modules.payload.find("Filename=\"mqtt_bridge.so\""), std::string::npos) << modules.payload;
    EXPECT_NE(modules.payload.find("Filename=\"probe.so\""), std::string::npos) << modules.payload;

    EXPECT_EQ(a.Stop(), 0);
    EXPECT_TRUE(dashboard.WaitFor("zizuvavizav/site-a/status", "offline"));
}

TEST(BridgePresence, ACoreThatDiesLeavesItsWillBehind) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    MqttBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.reason();
    MqttSite a(BridgeConfigText("site-a", broker.port()));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(a.WaitSubscribed()) << a.core().Err();
    MqttTestClient dashboard(broker.port());
    ASSERT_TRUE(dashboard.Subscribe("zizuvavizav/+/status"));
    ASSERT_TRUE(dashboard.WaitFor("zizuvavizav/site-a/status", "online"));

    ASSERT_EQ(kill(a.core().pid(), SIGKILL), 0);
    EXPECT_TRUE(dashboard.WaitFor("zizuvavizav/site-a/status", "offline")) << broker.Log();
}

TEST(BridgeBrokerRestart, EventsPostedWhileTheBrokerIsAwayArriveAfterItReturns) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    MqttBrokerOptions options;
    options.persistence = true;
    MqttBroker broker(options);
    ASSERT_TRUE(broker.Start()) << broker.reason();
    MqttSite a(BridgeConfigText("site-a", broker.port()));
    MqttSite b(BridgeConfigText("site-b", broker.port()));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(a.WaitSubscribed());
    ASSERT_TRUE(b.WaitSubscribed());

    // Some go while it runs, the rest while it is gone.
    constexpr int kEvents = 40;
    for (int i = 0; i < kEvents / 2; ++i)
        ASSERT_TRUE(a.Command("event 1 0200" + std::to_string(1000 + i) + " 0 - pattern:8"));
    broker.Stop();
    ASSERT_TRUE(a.core().WaitForErr("mqtt_bridge: lost the broker")) << a.core().Err();
    for (int i = kEvents / 2; i < kEvents; ++i)
        ASSERT_TRUE(a.Command("event 1 0200" + std::to_string(1000 + i) + " 0 - pattern:8"));
    ASSERT_TRUE(WaitUntil([&] { return a.LinesWith({"posted event result=0"}).size() == kEvents; }));
    ASSERT_TRUE(broker.Start()) << broker.reason();
    // In order from one publisher: once the last is here, all are.
    const std::string last = "address=0200" + std::to_string(1000 + kEvents - 1);
    ASSERT_FALSE(b.WaitForLine({"source=" + std::string(kBridgeSource), last}, std::chrono::seconds(45)).empty())
        << a.core().Err() << b.core().Err();
    for (int i = 0; i < kEvents; ++i)
        EXPECT_FALSE(
            b.LinesWith({"source=" + std::string(kBridgeSource), "address=0200" + std::to_string(1000 + i)}).empty())
            << i;
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
}

}  // namespace
