// Address matching. An Address becomes a pattern; a plugin matches when, for
// some class bit set in Flags, every pattern bit is also set in that class's
// subscription mask. Events and requests move the address's top byte in
// opposite directions, so one mask word can tell the two apart.
#pragma once

#include <cstdint>

#include "zizuvavizav_plugin.h"

namespace zv {

// Top byte up one bit: bit 31 of the address is lost, bit 24 is always 0.
constexpr uint32_t deliveryPattern(uint32_t address) {
    return ((address & 0xFF000000u) << 1) | (address & 0x00FFFFFFu);
}

// Top byte down one bit: address bit 24 falls on bit 23, bit 31 is always 0.
constexpr uint32_t requestPattern(uint32_t address) { return ((address & 0xFF000000u) >> 1) | (address & 0x00FFFFFFu); }

// The nine class bits, in SubscriptionMasks order.
inline constexpr uint32_t kClassBits[9] = {EVENT_CLASS_0, EVENT_CLASS_1, EVENT_CLASS_2, EVENT_CLASS_3, EVENT_CLASS_4,
                                           EVENT_CLASS_5, EVENT_CLASS_6, EVENT_CLASS_7, EVENT_CLASS_8};

inline constexpr uint32_t kAllClassBits = 0x4FFu;

constexpr bool MatchesMasks(uint32_t flags, uint32_t pattern, const uint32_t (&masks)[9]) {
    // Only the class bits that are set: an event usually has one.
    for (uint32_t classes = flags & kAllClassBits; classes != 0; classes &= classes - 1) {
        const int bit = __builtin_ctz(classes);
        const int k = bit == 10 ? 8 : bit;  // EVENT_CLASS_8 is bit 10
        if ((pattern & masks[k]) == pattern) return true;
    }
    return false;
}

}  // namespace zv
