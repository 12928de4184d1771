// The foreground run of the built executable with the bundled examples in
// its plugins folder: what a newcomer sees first.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "support/subprocess.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

size_t CountMatching(const std::vector<std::string>& lines, const std::regex& pattern) {
    size_t count = 0;
    for (const std::string& line : lines) count += std::regex_search(line, pattern) ? 1 : 0;
    return count;
}

}  // namespace

TEST(BundledRun, ShowsTheStatusDocumentBeatsARequestAndItsAnswerThenStopsCleanly) {
    ProcessOptions options;
    // Beat 3 brings the first request at about 2 s; a loaded machine may
    // take longer, so the run lasts until everything below has shown.
    options.closeInputOnceOutputHas = {"text=\"beat 3\"", "Read handle=0x42454154",
                                       "handle=0x42454154 flags=CLASS_0 address=0x01000004", "text=\"released 0x"};
    options.inputDelayMs = 30000;
    options.timeoutMs = 60000;
    // A home of its own, as every other run of the executable has: each run
    // makes its single-instance marker there, and a core starting at the
    // same moment in another test could find the marker not yet written and
    // warn about it.
    ScratchFolder home;
    options.environment = {"HOME=" + home.path()};
    const ProcessResult run = RunProcess({ZV_EXECUTABLE, "-d"}, options);

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "a clean run logs nothing";
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "starting the core...");
    // The last delivery pass runs during the stop, so monitor lines may follow.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stopping the core..."), 1) << run.out;

    // Everything else on standard output is the monitor's.
    for (const std::string& line : lines) {
        const bool startText = line.empty() || line == "starting the core..." ||
                               line == "press any key to stop the core" || line == "stopping the core...";
        EXPECT_TRUE(startText || line.rfind("monitor: ", 0) == 0) << line;
    }

    const std::string statusDocument = R"(^monitor: IOCTL 2 flags=NOTIFY_OTHERS data=\S+ length=\d+ text="<\?xml )";
    EXPECT_EQ(CountMatching(lines, std::regex(statusDocument + R"(.*<Modules>.*bus_monitor\.so.*)")), 1u) << run.out;
    for (const char* plugin : {"bus_monitor.so", "heartbeat.so", "echo.so"})
        EXPECT_NE(run.out.find(std::string("Filename=\\\"") + plugin + "\\\""), std::string::npos) << plugin;

    const std::string fromHeartbeat = R"(^monitor: Write source=0x42454154 \(BEAT\) handle=0x00000000 flags=CLASS_0 )";
    EXPECT_GE(CountMatching(lines, std::regex(fromHeartbeat + R"(address=0x01000001 .* text="beat \d+"$)")), 3u)
        << run.out;
    // The request reaches the monitor's Read, the echo's answer its Write.
    EXPECT_EQ(CountMatching(lines, std::regex(R"(^monitor: Read handle=0x42454154 data=\S+ length=6 text="ping 3"$)")),
              1u)
        << run.out;
    EXPECT_EQ(CountMatching(lines, std::regex(R"(^monitor: Write source=0x4543484F \(ECHO\) handle=0x42454154 )"
                                              R"(flags=CLASS_0 address=0x01000004 .* text="ping 3"$)")),
              1u)
        << run.out;
    // The echo kept a beat and gave it back.
    EXPECT_GE(CountMatching(lines, std::regex(R"(^monitor: Write source=0x4543484F \(ECHO\) .* text="released 0x)")),
              1u)
        << run.out;
}

TEST(BundledRun, HelpListsTheSwitches) {
    const ProcessResult run = RunProcess({ZV_EXECUTABLE, "--help"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 255);  // the framework's help ends before any core exists
    const std::string usage = run.out + run.err;
    for (const char* expected : {"-d, --debug", "do not daemonize", "-h, --help", "--verbose"})
        EXPECT_NE(usage.find(expected), std::string::npos) << expected << " in:\n" << usage;
    EXPECT_EQ(usage.find("starting the core"), std::string::npos);
}
