// The two address transforms and the matching rule.
#include <gtest/gtest.h>

#include "bus/matching.h"

using namespace zv;

TEST(Matching, PatternsOfTheWorkedAddresses) {
    struct Case {
        uint32_t address, delivery, request;
    };
    const Case cases[] = {
        {0x01000002u, 0x02000002u, 0x00800002u}, {0x01000010u, 0x02000010u, 0x00800010u},
        {0x80000001u, 0x00000001u, 0x40000001u}, {0x01800000u, 0x02800000u, 0x00800000u},
        {0x00000000u, 0x00000000u, 0x00000000u}, {0xFFFFFFFFu, 0xFEFFFFFFu, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deliveryPattern(c.address), c.delivery) << std::hex << c.address;
        EXPECT_EQ(requestPattern(c.address), c.request) << std::hex << c.address;
    }
}

TEST(Matching, SomeSetClassBitMustCoverThePattern) {
    uint32_t masks[9] = {};
    masks[6] = 0x02000002u;
    masks[8] = 0x000000F0u;
    struct Case {
        uint32_t flags, pattern;
        bool matches;
    };
    const Case cases[] = {
        {EVENT_CLASS_6, 0x02000002u, true},
        {EVENT_CLASS_6, 0x00800002u, false},                 // a request's pattern needs other bits
        {EVENT_CLASS_5, 0x02000002u, false},                 // the bit's own mask decides
        {EVENT_CLASS_5 | EVENT_CLASS_6, 0x02000002u, true},  // any one class suffices
        {EVENT_CLASS_8, 0x00000030u, true},
        {EVENT_CLASS_8, 0x00000130u, false},
        {EVENT_CLASS_0, 0u, true},  // address 0 matches even a zero mask
        {0u, 0u, false},            // no class bit, no match
        {EVENT_NOTIFY_OTHERS | EVENT_NOTIFY_ALL | EVENT_CANCEL | EVENT_RELEASE, 0u, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMasks(c.flags, c.pattern, masks), c.matches) << std::hex << c.flags << " " << c.pattern;
}
