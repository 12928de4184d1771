// The interface's layout as the C++ compiler and the C compiler see it,
// against the expected table for the target this test runs on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "layout_table.h"
#include "zizuvavizav_plugin.h"

namespace {

// Checks one table of layouts against two compilers. LayoutInCpp expands the table's macros into a
// list of named measures, each with the value expected for this target's pointer width and the
// value C++ gives; the first test then compares both that value and the entry of zvLayoutInC at
// the same index with the expected one. Nothing but the position ties the two lists together, so
// both must follow the table's order. The second test pins a relation between two blocks: from
// Length to the end they match, so a single byte copy can carry a record into a write request.
constexpr bool kI386 = sizeof(void*) == 4;

struct Measure {
    std::string name;
    unsigned long expected;
    unsigned long inCpp;
};

// In table order, as zvLayoutInC lists them.
std::vector<Measure> LayoutInCpp() {
    std::vector<Measure> measures;
// One field gives two entries, offset first and size second, so F fields and B blocks make 2F + B
// measures. The operand of sizeof isn't evaluated, so declval needs no real object.
#define FIELD_IN_CPP(block, field, offset32, size32, offset64, size64)                                      \
    measures.push_back({#block "." #field " offset", kI386 ? offset32 : offset64, offsetof(block, field)}); \
    measures.push_back({#block "." #field " size", kI386 ? size32 : size64, sizeof(std::declval<block&>().field)});
#define BLOCK_IN_CPP(block, size32, size64) \
    measures.push_back({"sizeof " #block, kI386 ? size32 : size64, sizeof(block)});
    ZV_LAYOUT_FIELDS(FIELD_IN_CPP)
    ZV_LAYOUT_BLOCKS(BLOCK_IN_CPP)
#undef FIELD_IN_CPP
#undef BLOCK_IN_CPP
    return measures;
}

TEST(InterfaceLayout, EveryOffsetAndSizeAsExpectedInCAndCpp) {
    const std::vector<Measure> measures = LayoutInCpp();
    // Must stop the test on a mismatch: the loop indexes zvLayoutInC by the size of the C++ list
    // and would run past the end of a shorter array.
    ASSERT_EQ(measures.size(), zvLayoutInCCount);
    for (size_t i = 0; i < measures.size(); ++i) {
        EXPECT_EQ(measures[i].inCpp, measures[i].expected) << measures[i].name << " in C++";
        EXPECT_EQ(zvLayoutInC[i], measures[i].expected) << measures[i].name << " in C";
    }
}

TEST(InterfaceLayout, WriteRequestFromLengthOnIsTheEventRecordFromLengthOn) {
    constexpr size_t kEventTail = offsetof(EventRecord, Length);
    constexpr size_t kWriteTail = offsetof(WriteRequest, Length);
    // The copy below takes its length from the event's tail, so a longer tail there would write
    // past the end of the request.
    ASSERT_EQ(sizeof(WriteRequest) - kWriteTail, sizeof(EventRecord) - kEventTail);

    // Field by field, relative to Length.
    EXPECT_EQ(offsetof(WriteRequest, Data) - kWriteTail, offsetof(EventRecord, Data) - kEventTail);
    EXPECT_EQ(offsetof(WriteRequest, Source) - kWriteTail, offsetof(EventRecord, Source) - kEventTail);
    EXPECT_EQ(offsetof(WriteRequest, Handle) - kWriteTail, offsetof(EventRecord, Handle) - kEventTail);
    EXPECT_EQ(offsetof(WriteRequest, Flags) - kWriteTail, offsetof(EventRecord, Flags) - kEventTail);
    EXPECT_EQ(offsetof(WriteRequest, Address) - kWriteTail, offsetof(EventRecord, Address) - kEventTail);
    EXPECT_EQ(offsetof(WriteRequest, Body) - kWriteTail, offsetof(EventRecord, Body) - kEventTail);

    // A byte copy of the record's tail reads back as the same fields.
    EventRecord event;
    std::memset(&event, 0, sizeof event);
    // Every field gets a value of its own, so two fields that changed places would show.
    event.Length = 0x11223344u;
    event.Data = &event;
    event.Source = 0x55667788u;
    event.Handle = 0x99AABBCCu;
    event.Flags = EVENT_NOTIFY_ALL | EVENT_CLASS_8;
    event.Address = 0xDDEEFF00u;
    // Gives 1, 8, 15 and so on, wrapping at 256, so a shift by one byte can't go unnoticed.
    for (size_t i = 0; i < sizeof event.Body; ++i) event.Body[i] = static_cast<uint8_t>(i * 7 + 1);
    WriteRequest write;
    std::memset(&write, 0, sizeof write);
    std::memcpy(reinterpret_cast<char*>(&write) + kWriteTail, reinterpret_cast<const char*>(&event) + kEventTail,
                sizeof event - kEventTail);
    EXPECT_EQ(write.Length, event.Length);
    EXPECT_EQ(write.Data, event.Data);
    EXPECT_EQ(write.Source, event.Source);
    EXPECT_EQ(write.Handle, event.Handle);
    EXPECT_EQ(write.Flags, event.Flags);
    EXPECT_EQ(write.Address, event.Address);
    EXPECT_EQ(std::memcmp(write.Body, event.Body, sizeof event.Body), 0);
}

}  // namespace
