// How a record's Body crosses the broker: hex without its trailing zero
// bytes, read back whole whatever its shape.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "wire.h"

namespace {

using Body = std::array<uint8_t, mqttbridge::kBodyBytes>;

// Sends sample bodies through BodyHex and ParseBodyHex and checks both the number of hex digits
// produced and the bytes read back, then gives the parser texts it must refuse. A case pairs a
// body with its digit count, two for each byte up to the last nonzero one.
struct BodyCase {
    const char* name;
    Body body;
    size_t hexDigits;  // what crosses
};

Body Filled(size_t from, size_t to, uint8_t value) {
    Body body{};
    for (size_t i = from; i < to; ++i) body[i] = value;
    return body;
}

class BodyWire : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyWire, CrossesWithoutItsTrailingZerosAndArrivesWhole) {
    const BodyCase& c = GetParam();
    const std::string text = mqttbridge::BodyHex(c.body.data(), c.body.size());
    EXPECT_EQ(text.size(), c.hexDigits);
    Body arrived;
    // A parser that left the bytes it was not sent untouched would fail the comparison below: it
    // must write the trailing zeros itself.
    arrived.fill(0xEE);  // what the receiver's buffer held before
    ASSERT_TRUE(mqttbridge::ParseBodyHex(text, arrived.data(), arrived.size()));
    EXPECT_EQ(arrived, c.body);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyWire,
                         testing::Values(BodyCase{"AllZero", Body{}, 0}, BodyCase{"Full", Filled(0, 152, 0xA5), 304},
                                         BodyCase{"LastByteOnly", Filled(151, 152, 0x01), 304},
                                         BodyCase{"Head", Filled(0, 16, 0x7F), 32},
                                         BodyCase{"ZerosInside",
                                                  [] {
                                                      // The last nonzero byte is at index 40, so 41 bytes
                                                      // cross as 82 digits, the zeros at 3 to 39 among
                                                      // them.
                                                      Body b = Filled(0, 3, 0x10);
                                                      b[40] = 0xFF;
                                                      return b;
                                                  }(),
                                                  82}),
                         [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST(BodyWire, RefusesWhatNoBridgeSends) {
    Body body{};
    // An odd digit count, one byte more than a full body's 304 digits, a letter that is no hex
    // digit, and a sign.
    for (const std::string& text : {std::string("0"), std::string(306, '1'), std::string("0g"), std::string("+1")}) {
        EXPECT_FALSE(mqttbridge::ParseBodyHex(text, body.data(), body.size())) << text;
    }
}

}  // namespace
