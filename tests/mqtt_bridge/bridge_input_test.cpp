// Whatever else reaches the broker under the bridge's topics: a raw client
// publishes malformed messages, and the bridge drops and counts each one
// and posts nothing of them.
#include <gtest/gtest.h>

#include <ostream>

#include "support/mqtt_broker.h"
#include "support/mqtt_client.h"
#include "support/mqtt_site.h"
#include "support/wait.h"

namespace {

// Sends one malformed message at a time through a live broker to a running bridge and shows that
// nothing of it is posted. Rows start from the well-formed properties of Good, varied by Without
// and With, or from none at all. The same client then publishes a good event, and since that one
// travels behind the bad one, its arrival means the bad one has been dealt with. One posted line,
// one drop under the expected counter and one received message then settle the case. The body here
// is 304 hex digits, that is 152 bytes.
const std::string kBody(304, '0');

using Properties = std::vector<std::pair<std::string, std::string>>;

// Source, flags and handle are eight hex digits each. The source must not be zero, as the
// SourceZero row expects such a message to be dropped.
Properties Good(const std::string& flags = "00000001") {
    return {{"zv-source", "00001111"}, {"zv-flags", flags}, {"zv-handle", "00000000"}, {"zv-body", kBody}};
}

// Takes out the first pair of that name. A name that Good does not have leaves the set as it was,
// which With depends on when it adds zv-address.
Properties Without(const std::string& name) {
    Properties properties = Good();
    for (auto it = properties.begin(); it != properties.end(); ++it)
        if (it->first == name) {
            // Erasing makes the iterator invalid, so the loop has to end right after it.
            properties.erase(it);
            break;
        }
    return properties;
}

// Replaces a field or adds a new one, at the end of the list in both cases: zv-flags moves behind
// zv-body, while zv-address becomes a fifth pair.
Properties With(const std::string& name, const std::string& value) {
    Properties properties = Without(name);
    properties.emplace_back(name, value);
    return properties;
}

struct BadInput {
    const char* name;
    std::string topic;  // after "zizuvavizav/"
    Properties properties;
    size_t payloadBytes;
    // Label in the bridge's closing counters that must stand at exactly 1.
    const char* counter;
};

// Named in test listings by its name alone, the same in every run.
void PrintTo(const BadInput& item, std::ostream* out) { *out << item.name; }

class BridgeBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(BridgeBadInput, IsDroppedCountedAndNeverPosted) {
    if (!MqttBroker::Installed()) GTEST_SKIP() << "mosquitto is not installed";
    const BadInput& bad = GetParam();
    MqttBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.reason();
    // With the limit at 1000, the 1001 bytes of OverTheLimit are one too many, and the 2 bytes of
    // the other rows stay clear of it.
    MqttSite b(BridgeConfigText("site-b", broker.port(), "max_payload = 1000\n"));
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(b.WaitSubscribed()) << b.core().Err();

    MqttTestClient raw(broker.port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Publish("zizuvavizav/" + bad.topic, std::string(bad.payloadBytes, 'x'), bad.properties));
    // A good one behind it: once it is here, the bad one has been handled.
    ASSERT_TRUE(raw.Publish("zizuvavizav/site-x/event/0100abcd", "ok", Good()));
    ASSERT_FALSE(b.WaitForLine({"source=" + std::string(kBridgeSource), "address=0100abcd"}).empty()) << b.core().Err();
    // Counted by source alone: many bad rows use the same address as the good event, so an address
    // could not tell the two apart.
    EXPECT_EQ(b.LinesWith({"source=" + std::string(kBridgeSource)}).size(), 1u);
    EXPECT_EQ(b.Stop(), 0);
    EXPECT_EQ(BridgeCounter(b.core().Err(), bad.counter), 1) << b.core().Err();
    EXPECT_EQ(BridgeCounter(b.core().Err(), "received"), 1) << b.core().Err();
}

// The site under test is site-b, so topics that begin with site-b/answer are meant for it. Of
// those two, the one naming site-b again is turned away as not inbound, while the one naming
// site-x gets as far as its handle, which matches no request. BodyTooLong uses 306 digits, an even
// number, so it is the length that fails and not the pairing of digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeBadInput,
    ::testing::Values(
        BadInput{"ShortAddress", "site-x/event/123", Good(), 2, "bad topic"},
        BadInput{"UpperCaseAddress", "site-x/event/0100ABCD", Good(), 2, "bad topic"},
        BadInput{"AddressNotHex", "site-x/event/0100abcg", Good(), 2, "bad topic"},
        BadInput{"ServerNameWithDot", "site.x/event/0100abcd", Good(), 2, "bad topic"},
        BadInput{"RequestWithoutHandle", "site-x/request/", {}, 2, "bad topic"},
        BadInput{"AnswerFromItself", "site-b/answer/site-b/00000001", With("zv-address", "01000010"), 2, "not inbound"},
        BadInput{"NoProperties", "site-x/event/0100abcd", {}, 2, "bad properties"},
        BadInput{"NoFlags", "site-x/event/0100abcd", Without("zv-flags"), 2, "bad properties"},
        BadInput{"NoBody", "site-x/event/0100abcd", Without("zv-body"), 2, "bad properties"},
        BadInput{"FlagsNotHex", "site-x/event/0100abcd", With("zv-flags", "zz000001"), 2, "bad properties"},
        BadInput{"BodyOfOddLength", "site-x/event/0100abcd", With("zv-body", "000"), 2, "bad properties"},
        BadInput{"BodyTooLong", "site-x/event/0100abcd", With("zv-body", std::string(306, '1')), 2, "bad properties"},
        BadInput{"BodyNotHex", "site-x/event/0100abcd", With("zv-body", "0g"), 2, "bad properties"},
        BadInput{"SourceZero", "site-x/event/0100abcd", With("zv-source", "00000000"), 2, "bad properties"},
        BadInput{"ARelease", "site-x/event/0100abcd", With("zv-flags", "00000200"), 2, "bad properties"},
        BadInput{"FlagsTwice", "site-x/event/0100abcd",
                 [] {
                     // With would replace the first flags, so the second pair is appended by hand;
                     // both values are well formed, and the repetition is the one defect.
                     Properties twice = Good();
                     twice.emplace_back("zv-flags", "00000002");
                     return twice;
                 }(),
                 2, "bad properties"},
        BadInput{"OverTheLimit", "site-x/event/0100abcd", Good(), 1001, "too large in"},
        BadInput{"AnswerNobodyAskedFor", "site-b/answer/site-x/00000042", With("zv-address", "01000010"), 2,
                 "unknown handle"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
