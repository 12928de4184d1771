// Opening plugins and the module status document: its exact text, what it
// shows of each plugin, and how it reaches every plugin.
#include <string>

#include <gtest/gtest.h>

#include "host/module_status.h"
#include "support/core_harness.h"
#include "support/records.h"

using namespace zv;

namespace {

// The expected text is this declaration, the core's module, one Plugin element per record and the
// closing tags, joined with no line break or space between them. The tests compare whole strings,
// so a change in spacing or attribute order fails them.
const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>)";
// The ID is the bit pattern 0x80000000 read as a signed 32-bit number. Unlike a plugin's element,
// the core's own has no LoadTime or OpenTime.
const std::string kCoreModule =
    R"(<Orvel Delta="0"><Modules><Module Name="Core" Version="4.0.7.20335" ID="-2147483648">)"
    R"(<Plugin Filename="zizuvavizav" Opened="1" OpenCode="0" ID="-2147483648" />)";
const std::string kClosing = "</Module></Modules></Orvel>";

// Sets just the fields the document shows. The times are 64 bits wide so that a test can pass
// values that do not fit in 32.
PluginRecord Record(const std::string& name, uint32_t id, int32_t openCode, int64_t loadTime, int64_t openTime) {
    PluginRecord record;
    record.fileName = name;
    record.info.ID = id;
    record.openCode = openCode;
    record.loadTime = loadTime;
    record.openTime = openTime;
    return record;
}

// The value of attribute in the element whose Filename is fileName.
std::string AttributeOf(const std::string& text, const std::string& fileName, const std::string& attribute) {
    // A plain text search, so fileName must be given as the document spells it, lower case and
    // escaped. Only attributes after Filename are found, and a missing one gives an empty string.
    const size_t element = text.find("Filename=\"" + fileName + "\"");
    if (element == std::string::npos) return {};
    const size_t end = text.find("/>", element);
    // The leading space keeps "ID" from matching the tail of a longer attribute name. A match
    // beyond the element's end belongs to a later plugin and is refused below.
    const size_t at = text.find(" " + attribute + "=\"", element);
    if (at == std::string::npos || at > end) return {};
    // The 3 covers the space, the equals sign and the opening quote: for ID the value starts 5
    // characters after the match.
    const size_t value = at + attribute.size() + 3;
    return text.substr(value, text.find('"', value) - value);
}

// The status document as the plugins received it (IOCTL operation 2).
std::string DeliveredDocument(ProbeControl& probe) {
    // The same operation can carry other payloads, so the first one that starts like an XML
    // document is taken.
    for (const ProbeCall& call : probe.CallsOf(ENTRY_KIND_IOCTL, IOCTL_NOTIFY_OTHERS))
        if (AsText(call.payload).rfind("<?xml", 0) == 0) return AsText(call.payload);
    return {};
}

}  // namespace

TEST(ModuleStatusDocument, WithoutPluginsListsTheCoreAlone) {
    EXPECT_EQ(ModuleStatusDocument("zizuvavizav", {}), kDeclaration + kCoreModule + kClosing);
}

TEST(ModuleStatusDocument, ListsEveryRecordInTableOrderWithSignedLow32Bits) {
    std::vector<PluginRecord> plugins;
    // 0x80000001 comes out as -2147483647, and Opened stays 1 although the open code is -1.
    plugins.push_back(Record("videzodu_one.so", 0x80000001u, -1, 12, 3));
    // Times keep their low 32 bits, read as signed: 2^32 + 5 becomes 5 and 2^31 becomes
    // -2147483648.
    plugins.push_back(Record("b.so", 0x20000u, 0, (int64_t{1} << 32) + 5, int64_t{1} << 31));
    EXPECT_EQ(
        ModuleStatusDocument("zizuvavizav", plugins),
        kDeclaration + kCoreModule +
            R"(<Plugin Filename="videzodu_one.so" Opened="1" OpenCode="-1" LoadTime="12" OpenTime="3" ID="-2147483647" />)"
            R"(<Plugin Filename="b.so" Opened="1" OpenCode="0" LoadTime="5" OpenTime="-2147483648" ID="131072" />)" +
            kClosing);
}

TEST(ModuleStatusDocument, FileNamesAreEscaped) {
    std::vector<PluginRecord> plugins;
    plugins.push_back(Record("a&b<c>'d.so", 1, 0, 0, 0));
    plugins.push_back(Record("say \"hi\".so", 2, 0, 0, 0));
    plugins.push_back(Record("tab\t.so", 3, 0, 0, 0));
    // The core's own name goes through the same escaping as the plugins' names.
    const std::string text = ModuleStatusDocument("zv&core", plugins);
    EXPECT_NE(text.find(R"(Filename="zv&amp;core")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(Filename="a&amp;b&lt;c&gt;&apos;d.so")"), std::string::npos) << text;
    // A value holding a double quote is printed between single quotes.
    EXPECT_NE(text.find(R"(Filename='say &quot;hi&quot;.so')"), std::string::npos) << text;
    // Controls are escaped as in the log, never written as references.
    EXPECT_NE(text.find(R"(Filename="tab\t.so")"), std::string::npos) << text;
}

TEST(OpenPlugins, EveryPluginGetsTheDocumentAsOperationTwoWithItsOpenResults) {
    CoreHarness bus;
    // The document shows this name in lower case. The checks on the document's start and on record
    // 0 need this plugin to be first in the table.
    ProbeControl& failing = bus.AddProbe("VidezoDu_One.so", 0x80000001u);
    failing.openReturn = -1;
    failing.loadDelayMs = 120;
    ProbeControl& slow = bus.AddProbe("slow.so", 0x20000u);
    slow.openDelayMs = 150;
    // All byte flags zero: it still receives every broadcast.
    ProbeControl& silent = bus.AddProbe("silent.so", 7);
    silent.info.TakesEvents = 0;
    bus.Start();
    ASSERT_TRUE(bus.Fence());

    // The silent plugin's copy is the reference; the other two must have received exactly the same
    // bytes.
    const std::string text = DeliveredDocument(silent);
    ASSERT_FALSE(text.empty());
    for (ProbeControl* probe : {&failing, &slow}) EXPECT_EQ(DeliveredDocument(*probe), text);
    EXPECT_EQ(text.back(), '>');  // no trailing zero, no line break
    EXPECT_EQ(silent.CallsOf(ENTRY_KIND_WRITE).size(), 0u);

    // The document lists the table as it stands, times as measured.
    EXPECT_EQ(text, ModuleStatusDocument("zizuvavizav", bus.core().plugins.Records()));
    EXPECT_EQ(AttributeOf(text, "videzodu_one.so", "OpenCode"), "-1");
    EXPECT_EQ(AttributeOf(text, "videzodu_one.so", "ID"), "-2147483647");
    EXPECT_EQ(AttributeOf(text, "slow.so", "ID"), "131072");
    // The delays set above are lower bounds only, as a busy machine can stretch them. If the
    // attribute were missing, stoi would throw on the empty string.
    EXPECT_GE(std::stoi(AttributeOf(text, "videzodu_one.so", "LoadTime")), 120);
    EXPECT_GE(std::stoi(AttributeOf(text, "slow.so", "OpenTime")), 150);
    EXPECT_EQ(text.rfind(kDeclaration + kCoreModule + R"(<Plugin Filename="videzodu_one.so")", 0), 0u) << text;

    // Open got its blocks, and its return is recorded.
    const ProbeCall open = failing.CallsOf(ENTRY_KIND_OPEN).at(0);
    // The comparison covers the whole block, so every field except Size and Version must reach
    // Open as zero.
    OpenRequest request{};
    request.Size = 20;
    request.Version = 1;
    OpenResult result{};
    result.Size = 16;
    result.Version = 1;
    EXPECT_EQ(0, std::memcmp(open.request.data(), &request, sizeof request));
    EXPECT_EQ(0, std::memcmp(open.result.data(), &result, sizeof result));
    EXPECT_EQ(bus.core().plugins.Records().at(0).openCode, -1);
}

TEST(OpenPlugins, CoreIdPluginIsSkippedByTheCoresOwnBroadcasts) {
    CoreHarness bus;
    ProbeControl& sameAsCore = bus.AddProbe("same.so", CORE_ID);
    // The control: it shows that the broadcast did go out, so the other plugin's empty result
    // means it was skipped.
    ProbeControl& other = bus.AddProbe("other.so", 3);
    bus.Start();
    ASSERT_TRUE(bus.Fence());
    EXPECT_TRUE(DeliveredDocument(sameAsCore).empty());
    EXPECT_FALSE(DeliveredDocument(other).empty());
}
