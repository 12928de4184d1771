// The brokers a bridge is given: tried in turn, and a bounded queue while
// none is there.
#include <gtest/gtest.h>

#include "support/held_port.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_site.h"
#include "support/wait.h"

namespace {

// Sends only class 0 events out, so that a class 1 event can serve as a
// fence that the bridge never sees.
constexpr const char* kClassZeroOut = "outbound = 0:0xffffffff\n";

// Returns once every event the site's probe posted before has been handed
// to each of the site's plugins, the bridge among them. A posted event is
// only queued; one delivered to the probe after them all shows they have
// gone through, since the core delivers one event to every plugin before
// the next.
bool DeliveredThroughout(MqttSite& site) {
    return site.Command("event 2 05000000 0 - hex:00") &&
           !site.WaitForLine({"write source=" + std::string(kProbeSource), "address=05000000"}).empty();
}

TEST(BridgeBrokers, AreTriedInTurnUntilOneTakesTheConnection) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    MqttBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.reason();
    const int nobody = FreeLoopbackPort();
    // The first host refuses, the port of the second is left to [broker] port.
    MqttSite a("[broker]\nhost = 127.0.0.1:" + std::to_string(nobody) +
               ", 127.0.0.1\nport = " + std::to_string(broker.port()) + "\n[bridge]\nserver = site-a\n");
    ASSERT_TRUE(a.Start());
    EXPECT_TRUE(a.WaitSubscribed()) << a.core().Err();
    EXPECT_NE(a.core().Err().find("cannot reach the broker 127.0.0.1:" + std::to_string(nobody)), std::string::npos)
        << a.core().Err();
    EXPECT_EQ(a.Stop(), 0);
}

TEST(BridgeQueue, KeepsTheNewestWhileTheBrokerIsAwayAndSaysSoOnce) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    MqttBrokerOptions options;
    options.persistence = true;  // keeps B's session and subscriptions
    MqttBroker broker(options);
    ASSERT_TRUE(broker.Start()) << broker.reason();
    MqttSite b(BridgeConfigText("site-b", broker.port()));
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(b.WaitSubscribed()) << b.core().Err();
    broker.Stop();

    MqttSite a(BridgeConfigText("site-a", broker.port(), std::string("queue_limit = 5\n") + kClassZeroOut));
    ASSERT_TRUE(a.Start());
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(a.Command("event 1 030000" + std::to_string(10 + i) + " 0 - hex:00"));
    ASSERT_TRUE(WaitUntil([&] { return a.LinesWith({"posted event result=0"}).size() == 12; }));
    ASSERT_TRUE(DeliveredThroughout(a));
    ASSERT_TRUE(broker.Start()) << broker.reason();
    // The last five arrive; the first seven were dropped, oldest first.
    ASSERT_FALSE(
        b.WaitForLine({"source=" + std::string(kBridgeSource), "address=03000021"}, std::chrono::seconds(45)).empty())
        << a.core().Err();
    for (int i = 17; i <= 21; ++i)
        EXPECT_EQ(b.LinesWith({"source=" + std::string(kBridgeSource), "address=030000" + std::to_string(i)}).size(),
                  1u)
            << i;
    EXPECT_EQ(b.LinesWith({"source=" + std::string(kBridgeSource)}).size(), 5u);
    EXPECT_EQ(a.Stop(), 0);
    const std::string err = a.core().Err();
    EXPECT_EQ(BridgeCounter(err, "queue full"), 7) << err;
    size_t warnings = 0;
    for (size_t at = err.find("outbound queue full"); at != std::string::npos;
         at = err.find("outbound queue full", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << err;
    EXPECT_EQ(b.Stop(), 0);
}

// Large payloads wait in the outbound queue in the core's own buffers, not
// in copies: those that cross arrive byte for byte, and the dropped ones are
// given back (the core still stops cleanly).
TEST(BridgeQueue, LargeEventsWaitingForTheBrokerArriveWhole) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    MqttBrokerOptions options;
    options.persistence = true;  // keeps B's session and subscriptions
    MqttBroker broker(options);
    ASSERT_TRUE(broker.Start()) << broker.reason();
    MqttSite b(BridgeConfigText("site-b", broker.port()));
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(b.WaitSubscribed()) << b.core().Err();
    broker.Stop();

    MqttSite a(BridgeConfigText("site-a", broker.port(), std::string("queue_limit = 3\n") + kClassZeroOut));
    ASSERT_TRUE(a.Start());
    // Sizes all different, so that one payload in another's place shows.
    const size_t sizes[] = {70000, 65536, 20000, 100003, 16384, 300000};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(a.Command("event 1 0400000" + std::to_string(i) + " 0 - pattern:" + std::to_string(sizes[i])));
    ASSERT_TRUE(WaitUntil([&] { return a.LinesWith({"posted event result=0"}).size() == 6; }));
    ASSERT_TRUE(DeliveredThroughout(a));
    ASSERT_TRUE(broker.Start()) << broker.reason();
    ASSERT_FALSE(
        b.WaitForLine({"source=" + std::string(kBridgeSource), "address=04000005"}, std::chrono::seconds(45)).empty())
        << a.core().Err();
    for (int i = 3; i < 6; ++i) {
        const std::vector<std::string> lines =
            b.LinesWith({"source=" + std::string(kBridgeSource), "address=0400000" + std::to_string(i)});
        ASSERT_EQ(lines.size(), 1u) << i;
        EXPECT_NE(lines[0].find("length=" + std::to_string(sizes[i]) + " "), std::string::npos) << i;
        EXPECT_NE(lines[0].find(" payload=" + PatternHex(sizes[i])), std::string::npos) << i;
    }
    EXPECT_EQ(b.LinesWith({"source=" + std::string(kBridgeSource)}).size(), 3u);
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(BridgeCounter(a.core().Err(), "queue full"), 3) << a.core().Err();
    EXPECT_EQ(b.Stop(), 0);
}

// The helper itself: parallel tests may take a port between its choice and
// the broker's bind.
TEST(TestBroker, AFirstStartMovesOffATakenPort) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    MqttBroker broker;
    const int taken = broker.port();
    const HeldPort held(taken);
    ASSERT_TRUE(held.ok());
    EXPECT_TRUE(broker.Start()) << broker.reason();
    EXPECT_NE(broker.port(), taken);
    EXPECT_TRUE(AcceptsConnections(broker.port(), 1000));
}

}  // namespace
