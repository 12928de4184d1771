// File names with bytes that are no printable UTF-8 (line breaks, escape
// sequences, bytes of other encodings): every log line and the module
// status document show them escaped by one rule, the log cannot be forged
// through them, and the document stays well-formed XML 1.0 for a strict
// parser.
#include <expat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/module_status.h"
#include "host/name_escaping.h"
#include "support/core_harness.h"
#include "support/log_capture.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

// What a strict XML 1.0 parser makes of a document: the Filename of every
// Plugin element in order, or the parser's complaint.
struct ParsedDocument {
    std::string error;  // empty when well-formed
    std::vector<std::string> fileNames;
};

ParsedDocument Parse(const std::string& text) {
    ParsedDocument parsed;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &parsed);
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attributes) {
        if (std::string(name) != "Plugin") return;
        for (const XML_Char** at = attributes; *at != nullptr; at += 2)
            if (std::string(at[0]) == "Filename") static_cast<ParsedDocument*>(data)->fileNames.push_back(at[1]);
    });
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), /*isFinal=*/1) != XML_STATUS_OK)
        parsed.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at column " +
                       std::to_string(XML_GetCurrentColumnNumber(parser));
    XML_ParserFree(parser);
    return parsed;
}

std::string StatusDocument(ProbeControl& probe) {
    for (const ProbeCall& call : probe.CallsOf(ENTRY_KIND_IOCTL, IOCTL_NOTIFY_OTHERS))
        if (AsText(call.payload).rfind("<?xml", 0) == 0) return AsText(call.payload);
    return {};
}

struct OddName {
    std::string what;
    std::string name;   // as listed (all lower case: the table keeps it so)
    std::string shown;  // in the log and as the document's Filename
};

const OddName kNames[] = {
    {"line feed", "evil\nfake successfully started.so", "evil\\nfake successfully started.so"},
    {"carriage return and tab", "a\rb\tc.so", "a\\rb\\tc.so"},
    {"terminal escape sequence", "esc\x1b[31mred\x1b[0m.so", "esc\\x1b[31mred\\x1b[0m.so"},
    {"other control bytes",
     "nul\x01"
     "del\x7f.so",
     "nul\\x01del\\x7f.so"},
    {"Latin-1 byte", "cam\xe9ra.so", "cam\\xe9ra.so"},
    {"0xff byte", "x\xff.so", "x\\xff.so"},
    {"overlong and surrogate encodings",
     "o\xc0\xaf"
     "s\xed\xa0\x80.so",
     "o\\xc0\\xafs\\xed\\xa0\\x80.so"},
    {"sequence cut short", "cut\xe2\x82.so", "cut\\xe2\\x82.so"},
    {"C1 control in UTF-8",
     "csi\xc2\x9b"
     "2j.so",
     "csi\\xc2\\x9b2j.so"},
    {"line separator and bidi override", "ls\xe2\x80\xa8rlo\xe2\x80\xae.so", "ls\\xe2\\x80\\xa8rlo\\xe2\\x80\\xae.so"},
    {"backslash", "back\\slash\\x41.so", "back\\\\slash\\\\x41.so"},
    {"something like a character reference", "ref&#x1;amp&.so", "ref&#x1;amp&.so"},
    {"printable UTF-8", "kamera-\xc3\xbc-\xe7\x9b\xb8\xe6\xa9\x9f-\xf0\x9f\x93\xb7.so",
     "kamera-\xc3\xbc-\xe7\x9b\xb8\xe6\xa9\x9f-\xf0\x9f\x93\xb7.so"},
};

TEST(OddNames, EscapingFollowsOneRule) {
    for (const OddName& odd : kNames) {
        SCOPED_TRACE(odd.what);
        EXPECT_EQ(zv::EscapedName(odd.name), odd.shown);
    }
    EXPECT_EQ(zv::EscapedName(std::string("a\0b.so", 6)), "a\\x00b.so");
    EXPECT_EQ(zv::EscapedName("plain-name_1.so"), "plain-name_1.so");
}

// Per name: a plugin that loads under it, one whose Load fails under
// "bad-" + it, and a file that is no library under "txt-" + it.
TEST(OddNames, LogLinesAndTheStatusDocumentShowThemEscaped) {
    uint32_t id = 0x100;
    for (const OddName& odd : kNames) {
        SCOPED_TRACE(odd.what);
        CoreHarness bus;
        ProbeControl& accepted = bus.AddProbe(odd.name, ++id);
        ProbeControl& failing = bus.AddProbe("bad-" + odd.name, ++id);
        failing.loadReturn = -7;
        bus.folder().WriteFile("txt-" + odd.name, "no library\n");

        LogCapture log;
        bus.Start();
        ASSERT_TRUE(WaitUntil([&] { return !StatusDocument(accepted).empty(); }));
        const std::vector<std::string> errors = log.At(wxLOG_Error);
        const std::vector<std::string> warnings = log.At(wxLOG_Warning);
        bus.Stop();

        const std::string shownFolder = zv::EscapedName(bus.folder().plugins());
        std::vector<std::string> expectedErrors = {
            "plugin bad-" + odd.shown + " load returned -7 error 0",
            "Failed to load shared library '" + shownFolder + "/txt-" + odd.shown + "': not an ELF file",
        };
        // Listing order is the file system's.
        std::vector<std::string> sortedErrors = errors;
        std::sort(sortedErrors.begin(), sortedErrors.end());
        std::sort(expectedErrors.begin(), expectedErrors.end());
        EXPECT_EQ(sortedErrors, expectedErrors);
        EXPECT_EQ(warnings, std::vector<std::string>{"plugin bad-" + odd.shown +
                                                     " was rejected after its Load ran; its library stays loaded"});
        for (const std::string& line : errors) EXPECT_EQ(line.find('\n'), std::string::npos) << line;

        const std::string document = StatusDocument(accepted);
        ASSERT_FALSE(document.empty());
        const ParsedDocument parsed = Parse(document);
        EXPECT_EQ(parsed.error, "") << document;
        EXPECT_EQ(parsed.fileNames, (std::vector<std::string>{"zizuvavizav", odd.shown})) << document;
    }
}

TEST(OddNames, TheCoresOwnNameAndFolderAreTakenAsBytes) {
    // The wxFileName cannot hold a folder name that is not UTF-8: the bytes
    // beside it locate the plugins and name the core in the document.
    PluginFolder folder;
    const std::string odd = folder.root() + "/odd\x01-\xe9";
    std::filesystem::create_directories(odd + "/plugins");
    const std::string plugin = odd + "/plugins/cam.so";
    std::filesystem::copy_file(FixturePath("probe"), plugin);
    ProbeHandle probe(plugin);
    probe->info.ID = 3;
    {
        Core core(wxFileName(), odd + "/core\xff");
        ASSERT_TRUE(core.Start());
        EXPECT_TRUE(WaitUntil([&] { return !StatusDocument(*probe).empty(); }));
        core.Stop();
    }
    const ParsedDocument parsed = Parse(StatusDocument(*probe));
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.fileNames, (std::vector<std::string>{"core\\xff", "cam.so"}));
}

}  // namespace
