// What the function accepts of the caller's blocks, and what it writes into
// them: Size and Version checked as the header says, nothing written on a
// refusal, nothing beyond what this version fills, the caller's Size and
// Version left as preset.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "statistics_reading.h"
#include "support/core_harness.h"

namespace {

// Nonzero on purpose, so that even a zero written by the function shows up as a changed byte.
constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kCoreSize = sizeof(CoreStatistics);
constexpr uint32_t kPluginSize = sizeof(PluginStatistics);
// Must match the plugins the test installs: it is the default capacity, the expected result of
// several cases and the PluginCount checked for each accepted call.
constexpr uint32_t kPlugins = 3;  // two probes and the reader

// One call to the function. The defaults describe a call that is accepted with an element for
// every plugin, so a case names only what it changes.
struct BlockCase {
    const char* what;
    uint32_t coreSize = kCoreSize;
    uint32_t coreVersion = CORE_STATISTICS_VERSION;
    uint32_t pluginSize = kPluginSize;  // the stride of the array, too
    uint32_t pluginVersion = PLUGIN_STATISTICS_VERSION;
    uint32_t capacity = kPlugins;
    bool noCore = false;
    bool noArray = false;
    // The second element, when it differs from the first.
    uint32_t secondSize = 0;
    // Used only when secondSize is nonzero.
    uint32_t secondVersion = 0;
    // The number of elements filled, or -1 for a refusal.
    int32_t expected = 0;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's description instead of
// its raw bytes.
void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.what; }

const BlockCase kCases[] = {
    {.what = "room for every plugin", .expected = kPlugins},
    {.what = "room for fewer", .capacity = 2, .expected = 2},
    {.what = "room for more", .capacity = 5, .expected = kPlugins},
    {.what = "the core block alone", .capacity = 0, .noArray = true, .expected = 0},
    {.what = "capacity 0 with an array", .capacity = 0, .expected = 0},
    {.what = "a later version's larger blocks",
     .coreSize = kCoreSize + 16,
     .coreVersion = 2,
     .pluginSize = kPluginSize + 24,
     .pluginVersion = 2,
     .expected = kPlugins},
    {.what = "core block too small", .coreSize = kCoreSize - 8, .expected = -1},
    {.what = "core block of version 0", .coreVersion = 0, .expected = -1},
    {.what = "element too small", .pluginSize = kPluginSize - 8, .expected = -1},
    {.what = "element of version 0", .pluginVersion = 0, .expected = -1},
    {.what = "no core block", .noCore = true, .expected = -1},
    {.what = "elements without an array", .capacity = 1, .noArray = true, .expected = -1},
    {.what = "elements of two sizes", .secondSize = kPluginSize + 8, .expected = -1},
    {.what = "a later element of version 0", .secondSize = kPluginSize, .secondVersion = 0, .expected = -1},
    {.what = "a smaller element beyond the first", .capacity = 2, .secondSize = kPluginSize - 8, .expected = -1},
};

// Writes the two leading fields by memcpy, because the blocks live in plain byte vectors whose
// stride can differ from the struct's size.
void PutHeader(uint8_t* block, uint32_t size, uint32_t version) {
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + sizeof size, &version, sizeof version);
}

class StatisticsBlocks : public testing::TestWithParam<BlockCase> {};

}  // namespace

// Each case starts its own core, presets headers in pattern-filled buffers, makes one call and
// then compares bytes. Function() stays null until the reader's Load has run, so it is asked only
// after Start.
TEST_P(StatisticsBlocks, SizeAndVersionAsTheHeaderSays) {
    const BlockCase& c = GetParam();
    CoreHarness bus;
    StatisticsReader reader(bus.folder().Install("statistics_reader", "reader.so"));
    bus.AddProbe("p.so", 0xB1u);
    bus.AddProbe("q.so", 0xB2u);
    bus.Start();
    const ReadStatisticsFunction read = reader.Function();
    ASSERT_NE(read, nullptr);

    // The spare 64 bytes also hold the larger block of a later version: with 16 bytes claimed, 48
    // remain behind it.
    std::vector<uint8_t> core(kCoreSize + 64, kUntouched);
    PutHeader(core.data(), c.coreSize, c.coreVersion);
    // At capacity 0 there is still room for one element, so that case passes a pointer to real
    // memory.
    std::vector<uint8_t> array(size_t{std::max(c.capacity, 1u)} * c.pluginSize + 64, kUntouched);
    for (uint32_t i = 0; i < c.capacity; ++i)
        PutHeader(array.data() + size_t{i} * c.pluginSize, c.pluginSize, c.pluginVersion);
    // Replaces only the header: the second element still begins one pluginSize after the first,
    // whatever size it claims.
    if (c.secondSize != 0) PutHeader(array.data() + c.pluginSize, c.secondSize, c.secondVersion);
    // Taken after the headers are in place, so a refusal that altered Size or Version would be
    // noticed too.
    const std::vector<uint8_t> coreBefore = core, arrayBefore = array;

    const int32_t result = read(c.noCore ? nullptr : reinterpret_cast<CoreStatistics*>(core.data()),
                                c.noArray ? nullptr : reinterpret_cast<PluginStatistics*>(array.data()), c.capacity);
    ASSERT_EQ(result, c.expected);
    if (result < 0) {
        EXPECT_EQ(core, coreBefore) << "a refusal writes nothing";
        EXPECT_EQ(array, arrayBefore) << "a refusal writes nothing";
        return;
    }

    // The core block: header as preset, this version's fields written,
    // nothing beyond them.
    CoreStatistics filled;
    std::memcpy(&filled, core.data(), sizeof filled);
    EXPECT_EQ(filled.Size, c.coreSize);
    EXPECT_EQ(filled.Version, c.coreVersion);
    // The count of all plugins, not of elements filled: it is 3 even when the capacity is 0 or 2.
    EXPECT_EQ(filled.PluginCount, kPlugins);
    EXPECT_GE(filled.EventsPosted, 1u);
    for (size_t i = kCoreSize; i < core.size(); ++i) ASSERT_EQ(core[i], kUntouched) << "byte " << i;

    // The elements: the first `result` filled at the caller's stride, the
    // rest untouched.
    for (uint32_t i = 0; i < c.capacity; ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        // With a pluginSize of kPluginSize + 24, element 1 begins 24 bytes later than a plain
        // array index would put it.
        const uint8_t* element = array.data() + size_t{i} * c.pluginSize;
        PluginStatistics plugin;
        std::memcpy(&plugin, element, sizeof plugin);
        EXPECT_EQ(plugin.Size, c.pluginSize);
        EXPECT_EQ(plugin.Version, c.pluginVersion);
        // With capacity 5 and a result of 3, elements 0 to 2 must be filled and elements 3 and 4
        // must keep the pattern.
        if (i < static_cast<uint32_t>(result)) {
            EXPECT_NE(plugin.ID, 0u);
            // An element left at the fill pattern could not read 1 here, so this proves it was
            // written.
            EXPECT_EQ(plugin.Calls[ENTRY_KIND_LOAD], 1u);
            EXPECT_NE(std::memchr(plugin.File, '\0', sizeof plugin.File), nullptr);
            // Runs only for elements larger than this version's struct; otherwise the range is
            // empty.
            for (uint32_t b = kPluginSize; b < c.pluginSize; ++b) ASSERT_EQ(element[b], kUntouched) << "byte " << b;
        } else {
            // Starts behind the header, which the test itself preset.
            for (uint32_t b = sizeof(BlockHeader); b < c.pluginSize; ++b)
                ASSERT_EQ(element[b], kUntouched) << "byte " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatisticsBlocks, testing::ValuesIn(kCases));
