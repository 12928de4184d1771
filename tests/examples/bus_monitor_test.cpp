// The bus monitor's lines: one per delivery, payloads shown as text or hex.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "examples/bundled_plugin.h"
#include "examples/stdout_capture.h"
#include "host/core.h"
#include "support/probe_handle.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

// The captured lines of the monitor, without the payload address, which
// differs from run to run.
std::vector<std::string> MonitorLines(const std::string& text) {
    // Removes everything from " data=" up to the next space, so "flags=CLASS_0 data=0x7f10
    // length=9" becomes "flags=CLASS_0 length=9".
    static const std::regex address(" data=[^ ]+");
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (line.rfind("monitor: ", 0) == 0) lines.push_back(std::regex_replace(line, address, ""));
    }
    return lines;
}

// One record to post and the whole line it must produce, written as MonitorLines returns it,
// without the data field.
struct Delivery {
    const char* name;
    EventRecord record;
    std::string expectedLine;
};

}  // namespace

TEST(BusMonitor, PrintsOneLinePerDeliveryWithThePayloadAsTextOrHex) {
    const std::string escapes = "two\nlines\t\"quoted\" back\\slash\r";
    // The length is passed explicitly because construction from the pointer alone would stop at
    // the NUL. The monitor must report length 6 but show only five characters.
    const std::string cString("ended\0", 6);
    std::string binary;
    // Bytes 0 to 19 with 0xFF in place of 3, a value that never occurs in valid UTF-8. Of the 20
    // bytes 16 are shown, hence "+4 more".
    for (int i = 0; i < 20; ++i) binary.push_back(static_cast<char>(i == 3 ? 0xFF : i));
    // Longer than the 2048 characters the monitor shows, so 3000 - 2048 = 952 are reported as left
    // out.
    const std::string longText(3000, 'x');

    // In the row without a payload, flags 0x9001 split into CLASS_0 and CANCEL, which make up
    // 0x1001, and the unnamed rest 0x8000, printed in hex. The source 7 has no letters to show, so
    // its line has no name in parentheses.
    const std::vector<Delivery> deliveries = {
        {"text, two class bits", MakeEvent(kProbeId, EVENT_CLASS_0 | EVENT_CLASS_8, 0x01000001, "hello bus"),
         "monitor: Write source=0x50524F42 (PROB) handle=0x00000000 flags=CLASS_0|CLASS_8 address=0x01000001 "
         "length=9 text=\"hello bus\""},
        {"line breaks, tabs, quotes and backslashes are escaped",
         MakeEvent(kProbeId, EVENT_CLASS_2, 0x01000001, escapes, 0),
         "monitor: Write source=0x50524F42 (PROB) handle=0x00000000 flags=CLASS_2 address=0x01000001 length=" +
             std::to_string(escapes.size()) + " text=\"two\\nlines\\t\\\"quoted\\\" back\\\\slash\\r\""},
        {"a C string's closing NUL is not shown", MakeEvent(kProbeId, EVENT_CLASS_0, 0x00000002, cString),
         "monitor: Write source=0x50524F42 (PROB) handle=0x00000000 flags=CLASS_0 address=0x00000002 length=6 "
         "text=\"ended\""},
        {"binary: the first 16 bytes in hex; a source without letters", MakeEvent(7, EVENT_CLASS_7, 0, binary),
         "monitor: Write source=0x00000007 handle=0x00000000 flags=CLASS_7 address=0x00000000 length=20 "
         "hex=00 01 02 ff 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f (+4 more)"},
        {"no payload; flags without a name in hex", MakeRecord(kProbeId, 0x9001, 0, nullptr, 0, 0),
         "monitor: Write source=0x50524F42 (PROB) handle=0x00000000 flags=CLASS_0|CANCEL|0x00008000 "
         "address=0x00000000 length=0 (no payload)"},
        {"long text is cut", MakeEvent(kProbeId, EVENT_CLASS_1, 0x01000001, longText),
         "monitor: Write source=0x50524F42 (PROB) handle=0x00000000 flags=CLASS_1 address=0x01000001 length=3000 "
         "text=\"" +
             std::string(2048, 'x') + "\" (+952 more)"},
        {"broadcast to all", MakeEvent(kProbeId, EVENT_NOTIFY_ALL, 0, "to all"),
         "monitor: IOCTL 3 flags=NOTIFY_ALL length=6 text=\"to all\""},
        {"request", MakeRequest(0x1234, EVENT_CLASS_2, 0x01000001, "question"),
         "monitor: Read handle=0x00001234 length=8 text=\"question\""},
    };

    PluginFolder folder;
    InstallBundled(folder, "bus_monitor.so");
    ProbeHandle probe(folder.Install("probe", "probe.so"));
    probe->info.ID = kProbeId;

    // Capturing begins before the core exists, so that the broadcast and the initial Read call are
    // caught as well.
    StdoutCapture capture;
    Core core(folder.executable());
    core.Start();
    std::vector<int32_t> results;
    // The results are only stored here and checked after Restore, since a failure message printed
    // now would go into the captured output.
    for (const Delivery& delivery : deliveries) results.push_back(probe->Post(delivery.record));
    // The initial Read call runs on a thread of its own: waited for too,
    // or a busy machine could stop the core before it prints.
    auto allPrinted = [&] {
        // One snapshot serves both conditions. The lines may come in any order, and one still
        // being printed simply fails to match until a later poll.
        const std::string text = capture.Text();
        const std::vector<std::string> lines = MonitorLines(text);
        return text.find("monitor: Read handle=0x00000000") != std::string::npos &&
               std::all_of(deliveries.begin(), deliveries.end(), [&](const Delivery& delivery) {
                   return std::find(lines.begin(), lines.end(), delivery.expectedLine) != lines.end();
               });
    };
    // Not asserted at once: after a timeout the core must still be stopped and standard output
    // restored before the failure is reported.
    const bool printed = WaitUntil(allPrinted);
    core.Stop();
    capture.Restore();

    // Read again after the stop, so that lines printed while stopping count too.
    const std::string text = capture.Text();
    EXPECT_TRUE(printed) << text;
    const std::vector<std::string> lines = MonitorLines(text);
    for (size_t i = 0; i < deliveries.size(); ++i) {
        EXPECT_EQ(results[i], POST_OK) << deliveries[i].name;
        // Exactly one, because the wait above is content with a first match and would not notice a
        // delivery printed twice.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), deliveries[i].expectedLine), 1) << deliveries[i].name;
    }
    // The core's own broadcast and the initial Read call are deliveries too.
    EXPECT_NE(text.find("monitor: IOCTL 2 flags=NOTIFY_OTHERS"), std::string::npos) << text;
    // Handle 0 marks the initial call; the request posted above carries 0x1234, so the two cannot
    // be confused.
    EXPECT_NE(text.find("monitor: Read handle=0x00000000"), std::string::npos) << text;
}
