// Two cores joined through one broker: events, requests, answers and
// cancellations cross with every field intact, nothing comes back to where
// it started, and a broker that comes late still gets what was queued.
#include <gtest/gtest.h>

#include <ostream>

#include "support/mqtt_broker.h"
#include "support/mqtt_client.h"
#include "support/mqtt_site.h"
#include "support/wait.h"

namespace {

// Runs cores with the bridge against a live broker, steers them by text commands to their probes
// and reads the lines the probes print. What one site posts goes through the broker and appears on
// the other under the bridge's source; answers come back under the handle of the asker. To show
// that an event did not cross, a later one that must arrive is sent behind it and the lines are
// counted, which relies on order being kept for one publisher. A receiver has to be subscribed
// before anything is sent to it. Body repeats one byte 152 times, giving 304 hex digits.
std::string Body(unsigned fill) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", fill);
    std::string body;
    for (int i = 0; i < 152; ++i) body += hex;
    return body;
}

class BridgeTraffic : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies may take
    // the broker as started.
    void SetUp() override {
        if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
        ASSERT_TRUE(broker.Start()) << broker.reason();
    }

    // A member of the fixture, so it outlives the sites, which are locals of the test bodies and
    // are destroyed first.
    MqttBroker broker;
};

struct PayloadCase {
    const char* name;
    size_t length;
};

// Named in test listings by its name alone, the same in every run.
void PrintTo(const PayloadCase& item, std::ostream* out) { *out << item.name; }

// Uses WithParamInterface because TestWithParam would bring in ::testing::Test a second time
// beside the one from BridgeTraffic.
class EventPayloads : public BridgeTraffic, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(EventPayloads, ArriveWithEveryFieldAndNotBackWhereTheyStarted) {
    const size_t length = GetParam().length;
    // Given to both sites, since the bridge applies its limit to what goes out as well as to what
    // comes in. The value equals the largest case, which must still pass.
    const std::string limit = "max_payload = 1048576\n";
    MqttSite a(BridgeConfigText("site-a", broker.port(), limit));
    MqttSite b(BridgeConfigText("site-b", broker.port(), limit));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(a.WaitSubscribed()) << a.core().Err();
    ASSERT_TRUE(b.WaitSubscribed()) << b.core().Err();

    // The probe's command takes "-" for no payload, so length 0 gets that and the other sizes get
    // a pattern.
    const std::string payload = length == 0 ? "-" : "pattern:" + std::to_string(length);
    // The values differ from field to field, so that a swapped or lost one shows: flags 401 must
    // arrive as 00000401, the top bit of the address must survive, and fill:a5 must fill the whole
    // body.
    ASSERT_TRUE(a.Command("event 401 81234567 0 fill:a5 " + payload));
    const std::string got = b.WaitForLine({"source=" + std::string(kBridgeSource), "address=81234567"});
    ASSERT_FALSE(got.empty()) << b.core().Err();
    // One string covers the fields together, so their order in the line is checked as well. At the
    // limit the payload prints as 2097152 hex digits, hence the cut to 400 characters on failure.
    EXPECT_NE(got.find("handle=00000000 flags=00000401 address=81234567 length=" + std::to_string(length) +
                       " body=" + Body(0xa5) + " payload=" + PatternHex(length)),
              std::string::npos)
        << got.substr(0, 400);

    // A marker from B: behind anything B might wrongly have sent back.
    ASSERT_TRUE(b.Command("event 1 01000abc 0 - hex:6d61726b"));
    ASSERT_FALSE(a.WaitForLine({"source=" + std::string(kBridgeSource), "address=01000abc"}).empty()) << a.core().Err();
    EXPECT_TRUE(a.LinesWith({"source=" + std::string(kBridgeSource), "address=81234567"}).empty());
    // Nor did B take it twice.
    EXPECT_EQ(b.LinesWith({"source=" + std::string(kBridgeSource), "address=81234567"}).size(), 1u);
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EventPayloads,
                         ::testing::Values(PayloadCase{"Empty", 0}, PayloadCase{"Small", 5},
                                           PayloadCase{"AtTheLimit", 1048576}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTraffic, EventsOverTheLimitOrOutsideTheRulesStayHome) {
    const std::string rules = "outbound = 0:0x02ffffff\nmax_payload = 100\n";
    MqttSite a(BridgeConfigText("site-a", broker.port(), rules));
    // B gets none of these rules, so what is held back is held back on A's way out.
    MqttSite b(BridgeConfigText("site-b", broker.port()));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(a.WaitSubscribed());
    ASSERT_TRUE(b.WaitSubscribed());
    ASSERT_TRUE(a.Command("event 1 01000001 0 - pattern:101"));  // too large
    ASSERT_TRUE(a.Command("event 2 01000002 0 - pattern:1"));    // class 1: no rule
    // The mask 0x02ffffff lacks the bit 0x04000000 that this pattern has set, which is why no rule
    // lets it out.
    ASSERT_TRUE(a.Command("event 1 03000003 0 - pattern:1"));    // pattern 0x06000003 outside the mask
    // Exactly 100 bytes, so the limit itself is still allowed. Sent last, it also serves as the
    // marker for the three before it.
    ASSERT_TRUE(a.Command("event 1 01000004 0 - pattern:100"));  // this one goes
    ASSERT_FALSE(b.WaitForLine({"source=" + std::string(kBridgeSource), "address=01000004"}).empty());
    EXPECT_EQ(b.LinesWith({"source=" + std::string(kBridgeSource)}).size(), 1u);
    EXPECT_EQ(a.Stop(), 0);
    // The 101-byte event alone counts here; the two that no rule covers must not raise this
    // counter.
    EXPECT_EQ(BridgeCounter(a.core().Err(), "too large out"), 1) << a.core().Err();
    EXPECT_EQ(b.Stop(), 0);
}

struct InboundCase {
    const char* name;
    const char* settings;  // B's
    // Whether the event of site-a gets in; that of site-c must in each row, as the test waits for
    // it.
    bool arrives;
};

// Named in test listings by its name alone, the same in every run.
void PrintTo(const InboundCase& item, std::ostream* out) { *out << item.name; }

class InboundLists : public BridgeTraffic, public ::testing::WithParamInterface<InboundCase> {};

TEST_P(InboundLists, TakeOnlyTheServersTheyName) {
    MqttSite b(BridgeConfigText("site-b", broker.port(), GetParam().settings));
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(b.WaitSubscribed());
    // One publisher speaks for site-a, then for site-c, which is let in
    // always: once site-c's event is at B, site-a's has been handled.
    MqttTestClient other(broker.port());
    ASSERT_TRUE(other.connected());
    const std::vector<std::pair<std::string, std::string>> fields = {{"zv-source", "00000001"},
                                                                     {"zv-flags", "00000001"},
                                                                     {"zv-handle", "00000000"},
                                                                     {"zv-body", std::string(304, '0')}};
    // The bridge takes the sending server's name from the topic, which is how one raw client can
    // speak for two servers.
    ASSERT_TRUE(other.Publish("zizuvavizav/site-a/event/01000a0a", "a", fields));
    ASSERT_TRUE(other.Publish("zizuvavizav/site-c/event/01000c0c", "c", fields));
    ASSERT_FALSE(b.WaitForLine({"source=" + std::string(kBridgeSource), "address=01000c0c"}).empty()) << b.core().Err();
    EXPECT_EQ(b.LinesWith({"source=" + std::string(kBridgeSource), "address=01000a0a"}).size(),
              GetParam().arrives ? 1u : 0u);
    EXPECT_EQ(b.Stop(), 0);
    // A refused event must be counted once, not merely go unseen; the accepted one of site-c adds
    // nothing here.
    EXPECT_EQ(BridgeCounter(b.core().Err(), "not inbound"), GetParam().arrives ? 0 : 1) << b.core().Err();
}

// The blank after the comma in "site-c, site-a" must not become part of the name, or site-a would
// be refused. AtQosZero repeats the same list at the lower delivery level.
INSTANTIATE_TEST_SUITE_P(Lists, InboundLists,
                         ::testing::Values(InboundCase{"All", "inbound = all\n", true},
                                           InboundCase{"Named", "inbound = site-c, site-a\n", true},
                                           InboundCase{"NotNamed", "inbound = site-c\n", false},
                                           InboundCase{"AtQosZero", "qos = 0\ninbound = site-c, site-a\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTraffic, RemapMovesAServersEventsIntoARange) {
    MqttSite a(BridgeConfigText("site-a", broker.port()));
    // Bits under the mask are replaced and the rest kept: 0x01abcdef loses its top byte, leaving
    // 0x00abcdef, and gains 0x05000000, which gives 0x05abcdef.
    MqttSite b(BridgeConfigText("site-b", broker.port(), "remap = site-a 0x05000000/0xff000000\n"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(a.WaitSubscribed());
    ASSERT_TRUE(b.WaitSubscribed());
    ASSERT_TRUE(a.Command("event 1 01abcdef 0 - hex:01"));
    EXPECT_FALSE(b.WaitForLine({"source=" + std::string(kBridgeSource), "address=05abcdef"}).empty());
}

TEST_F(BridgeTraffic, ARequestIsAnsweredOnTheOtherServerInOrder) {
    MqttSite a(BridgeConfigText("site-a", broker.port()));
    MqttSite b(BridgeConfigText("site-b", broker.port()));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(a.WaitSubscribed());
    ASSERT_TRUE(b.WaitSubscribed());
    ASSERT_TRUE(a.Command("request 1234 2 01000002 hex:" + std::string("616e737765722033")));  // "answer 3"
    // B's probe got the request under a handle of B's bridge.
    ASSERT_FALSE(b.WaitForLine({"read handle=4d51", "payload=616e737765722033"}).empty()) << b.core().Err();
    for (int i = 1; i <= 3; ++i) {
        // The fixed part spells "answer " in hex, and an ASCII digit i is hex 30 + i. The decimal
        // sum is read as hex digits, so i = 2 appends "32", the character 2; this holds up to 9.
        const std::string answer = "616e7377657220" + std::to_string(30 + i);  // "answer <i>"
        EXPECT_FALSE(
            a.WaitForLine({"source=" + std::string(kBridgeSource), "handle=00001234", "payload=" + answer}).empty())
            << i << "\n"
            << a.core().Err();
    }
    // The waits above prove arrival but not order, as each of them searches on its own. The order
    // is taken from the lines as listed.
    const std::vector<std::string> answers = a.LinesWith({"source=" + std::string(kBridgeSource), "handle=00001234"});
    ASSERT_EQ(answers.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(answers[i].find("flags=00000004 address=01000010"), std::string::npos) << answers[i];
        // Here i starts at 0, so 31 + i stands for the answers 1 to 3.
        EXPECT_NE(answers[i].find("payload=616e7377657220" + std::to_string(31 + i)), std::string::npos) << answers[i];
    }
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
}

TEST_F(BridgeTraffic, ACancelOnTheRequestingServerStopsTheAnswersThere) {
    MqttSite a(BridgeConfigText("site-a", broker.port()));
    MqttSite b(BridgeConfigText("site-b", broker.port()));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(a.WaitSubscribed());
    ASSERT_TRUE(b.WaitSubscribed());
    ASSERT_TRUE(a.Command("request 2222 2 01000002 hex:73747265616d"));  // "stream"
    // An answer has to be here before the cancel goes out, so that the request is known to be open
    // on B and its stream running.
    ASSERT_FALSE(a.WaitForLine({"source=" + std::string(kBridgeSource), "handle=00002222"}).empty()) << a.core().Err();
    // Cancels by A's own handle. B's probe knows the request under a different one, so the cancel
    // has to be carried over to that handle.
    ASSERT_TRUE(a.Command("cancel 2222"));
    // B's answerer sees its handle cancelled (result 1, dropped), long
    // before its 400 answers would have run out (result 0).
    const std::string ended = b.WaitForLine({"stream ended"}, std::chrono::seconds(20));
    // If the wait runs out and yields an empty line, there is no result=1 to find, so this fails
    // in that case too.
    EXPECT_NE(ended.find("result=1"), std::string::npos) << ended << "\n" << b.core().Err();
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
}

TEST_F(BridgeTraffic, ARequestNobodyAnswersTimesOutWithALogLine) {
    // No second site is started, so nobody can answer, and one second keeps the wait short.
    MqttSite a(BridgeConfigText("site-a", broker.port(), "request_timeout = 1\n"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(a.WaitSubscribed());
    ASSERT_TRUE(a.Command("request 3333 2 01000002 hex:70696e67"));
    EXPECT_TRUE(a.core().WaitForErr("mqtt_bridge: request 0x00003333 got no answer from any server within 1 s"))
        << a.core().Err();
    // The timeout is told in the log and nowhere else: the asker must not get an answer made up by
    // the bridge.
    EXPECT_TRUE(a.LinesWith({"source=" + std::string(kBridgeSource), "handle=00003333"}).empty());
    EXPECT_EQ(a.Stop(), 0);
}

TEST(BridgeBrokerAway, EventsQueuedBeforeTheBrokerStartedArrive) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    MqttBrokerOptions options;
    options.persistence = true;  // keeps B's session and subscriptions
    MqttBroker broker(options);
    ASSERT_TRUE(broker.Start()) << broker.reason();
    MqttSite b(BridgeConfigText("site-b", broker.port()));
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(b.WaitSubscribed()) << b.core().Err();
    // B has subscribed by now, so the broker knows its session and can hold events for it after
    // the restart, even if A reconnects first.
    broker.Stop();

    MqttSite a(BridgeConfigText("site-a", broker.port()));
    ASSERT_TRUE(a.Start());
    // Waiting for the failed attempt makes sure that the events below are posted with no broker
    // there.
    ASSERT_TRUE(a.core().WaitForErr("mqtt_bridge: cannot reach the broker")) << a.core().Err();
    for (int i = 0; i < 20; ++i) {
        char command[64];
        std::snprintf(command, sizeof command, "event 1 010000%02x 0 - pattern:%d", i, i + 1);
        // Address and length both follow i, so the last event, i = 19, is address 01000013 with 20
        // bytes.
        ASSERT_TRUE(a.Command(command));
    }
    // The broker may return only after A has accepted the 20 events; otherwise some could go out
    // over a live connection and say nothing about the queue.
    ASSERT_TRUE(WaitUntil([&] { return a.LinesWith({"posted event result=0"}).size() == 20; }));
    ASSERT_TRUE(broker.Start()) << broker.reason();
    // In order from one publisher: once the last is here, all are.
    ASSERT_FALSE(
        b.WaitForLine({"source=" + std::string(kBridgeSource), "address=01000013"}, std::chrono::seconds(45)).empty())
        << a.core().Err() << b.core().Err();
    for (int i = 0; i < 20; ++i) {
        char address[32];
        std::snprintf(address, sizeof address, "address=010000%02x", i);
        EXPECT_FALSE(b.LinesWith({"source=" + std::string(kBridgeSource), address}).empty()) << i;
    }
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
}

}  // namespace
