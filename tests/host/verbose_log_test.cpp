// What the core logs about its plugins folder: at the verbose level one line
// per file considered (why it stays out, or its ID and load time), one per
// plugin opened and a summary; at every level a warning for a folder that is
// missing or empty.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "support/core_harness.h"
#include "support/log_capture.h"

namespace {

// Verbose on for as long as it lives, as --verbose sets it.
class VerboseLog {
public:
    // The flag is global to wxLog, so the old value is read before it is changed and put back on
    // destruction. Tests below assert that verbose is off and would fail if it leaked.
    VerboseLog() : previous_(wxLog::GetVerbose()) { wxLog::SetVerbose(true); }
    ~VerboseLog() { wxLog::SetVerbose(previous_); }

private:
    bool previous_;
};

// The core's lines about plugin files and the summary, in order, with every
// duration written as "#": they vary from run to run.
std::vector<std::string> PluginLines(LogCapture& log) {
    // Built once, on the first call. "Load took 12 ms" becomes "Load took # ms", while IDs and
    // codes stay exact.
    static const std::regex duration("took [0-9]+ ms");
    std::vector<std::string> lines;
    for (const LogLine& line : log.Lines()) {
        // rfind from position 0 tests for a prefix. Errors such as "plugin x load returned -3
        // error 0" and the folder warnings start differently and are dropped, so the cases need
        // not list them.
        if (line.text.rfind("plugin file ", 0) != 0 && line.text.rfind("plugins: ", 0) != 0) continue;
        lines.push_back(std::regex_replace(line.text, duration, "took # ms"));
    }
    return lines;
}

// Runs a core over the folder as the case made it, start to stop.
std::vector<std::string> RunAndCollect(CoreHarness& bus) {
    // The capture must exist before Start, since files are loaded and opened from there on. The
    // lines are read after Stop, when the run is complete.
    LogCapture log;
    bus.Start();
    bus.Stop();
    return PluginLines(log);
}

// Starts from a working library so that the ELF header is genuine: the file looks like a library
// at its start and still cannot be loaded.
void InstallCutShort(const PluginFolder& folder, const std::string& name) {
    const std::string path = folder.Install("only_load", name);
    // The ELF header alone: its segments lie beyond the end of the file.
    std::filesystem::resize_file(path, 64);
}

// One row of the table below. make runs before the core starts, and lines must match the whole
// filtered log, so an extra line fails the case as much as a missing one.
struct FileCase {
    const char* what;
    std::function<void(CoreHarness&)> make;  // puts one entry into plugins/
    std::vector<std::string> lines;          // the verbose lines, summary last
};

// GoogleTest finds this by argument lookup and prints the label in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.what; }

// Shared by the cases that end without a loaded plugin. Files with a foreign or hidden name still
// count as considered and as rejected.
const std::string kNothingLoaded = "plugins: 1 considered, 0 loaded, 1 rejected, 0 opened";

// The summary counts a plugin as opened only when its code is 0: a missing Open counts as 0, while
// a return of 7, or a throw recorded as -1, leaves the plugin loaded but not opened. An ID whose
// four bytes are letters is also shown as text, high byte first: 0x50524F42 gives PROB, 0x00000102
// gives none. Names keep their case here, as Probe.so shows, but control characters are escaped.
const FileCase kFileCases[] = {
    {"text file",
     [](CoreHarness& bus) { bus.folder().WriteFile("notes.txt", "hello\n"); },
     {"plugin file 'notes.txt' skipped: not named *.so", kNothingLoaded}},
    {"hidden plugin",
     [](CoreHarness& bus) { bus.folder().Install("only_load", ".hidden.so"); },
     {"plugin file '.hidden.so' skipped: hidden name", kNothingLoaded}},
    {"directory named x.so",
     [](CoreHarness& bus) { bus.folder().MakeFolder("x.so"); },
     {"plugin file 'x.so' skipped: not a regular file", kNothingLoaded}},
    {"dangling link",
     [](CoreHarness& bus) {
         // The link's target is never created, so the folder lists the entry but examining it
         // fails.
         std::filesystem::create_symlink(bus.folder().root() + "/nowhere.so", bus.folder().plugins() + "/gone.so");
     },
     {"plugin file 'gone.so' skipped: cannot be examined (No such file or directory)", kNothingLoaded}},
    {"text named .so",
     [](CoreHarness& bus) { bus.folder().WriteFile("text.so", "not a shared object\n"); },
     {"plugin file 'text.so' skipped: not a library this core can load", kNothingLoaded}},
    {"truncated library",
     [](CoreHarness& bus) { InstallCutShort(bus.folder(), "cut.so"); },
     {"plugin file 'cut.so' skipped: not a library this core can load", kNothingLoaded}},
    {"library without Load",
     [](CoreHarness& bus) { bus.folder().Install("no_load", "no_load.so"); },
     {"plugin file 'no_load.so' skipped: no Load entry point", kNothingLoaded}},
    {"failing Load",
     [](CoreHarness& bus) { bus.AddProbe("failing.so", 0x50524F42u).loadReturn = -3; },
     {"plugin file 'failing.so' skipped: Load returned -3, LoadError 0", kNothingLoaded}},
    {"Load error",
     [](CoreHarness& bus) { bus.AddProbe("flagged.so", 0x50524F42u).info.LoadError = 5; },
     {"plugin file 'flagged.so' skipped: Load returned 0, LoadError 5", kNothingLoaded}},
    {"throwing Load",
     [](CoreHarness& bus) { bus.AddProbe("throwing.so", 0x0103u).onLoad = [] { throw std::runtime_error("test"); }; },
     {"plugin file 'throwing.so' skipped: Load threw", kNothingLoaded}},
    {"name with a tab",
     [](CoreHarness& bus) { bus.folder().WriteFile("a\tb.txt", ""); },
     {"plugin file 'a\\tb.txt' skipped: not named *.so", kNothingLoaded}},
    {"plugin without Open",
     [](CoreHarness& bus) { bus.folder().Install("only_load", "only_load.so"); },
     {"plugin file 'only_load.so' loaded: ID 0x00000A11, Load took # ms",
      "plugin file 'only_load.so' has no Open entry point: counted as opened with code 0",
      "plugins: 1 considered, 1 loaded, 0 rejected, 1 opened"}},
    {"plugin with a lettered ID",
     [](CoreHarness& bus) { bus.AddProbe("Probe.so", 0x50524F42u); },
     {"plugin file 'Probe.so' loaded: ID 0x50524F42 (PROB), Load took # ms",
      "plugin file 'Probe.so' opened: code 0, Open took # ms",
      "plugins: 1 considered, 1 loaded, 0 rejected, 1 opened"}},
    {"plugin whose Open fails",
     [](CoreHarness& bus) { bus.AddProbe("refusing.so", 0x0102u).openReturn = 7; },
     {"plugin file 'refusing.so' loaded: ID 0x00000102, Load took # ms",
      "plugin file 'refusing.so' opened: code 7, Open took # ms",
      "plugins: 1 considered, 1 loaded, 0 rejected, 0 opened"}},
    {"plugin whose Open throws",
     [](CoreHarness& bus) { bus.AddProbe("thrower.so", 0x0104u).onOpen = [] { throw std::runtime_error("test"); }; },
     {"plugin file 'thrower.so' loaded: ID 0x00000104, Load took # ms",
      "plugin file 'thrower.so' opened: code -1 (Open threw), Open took # ms",
      "plugins: 1 considered, 1 loaded, 0 rejected, 0 opened"}},
};

// Holds no state: each case builds its own harness, and so its own plugins folder, inside the test
// body.
class VerbosePluginFile : public testing::TestWithParam<FileCase> {};

TEST_P(VerbosePluginFile, IsLoggedWithWhatBecameOfIt) {
    // Declared before the harness and therefore destroyed after it, so verbose stays on for the
    // harness's whole life.
    VerboseLog verbose;
    CoreHarness bus;
    GetParam().make(bus);
    EXPECT_EQ(RunAndCollect(bus), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Files, VerbosePluginFile, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             // Test names may hold only letters, digits and underscores, so "text
                             // named .so" becomes "text_named__so". Labels must stay distinct
                             // after this replacement, because duplicate names are refused.
                             std::string name = info.param.what;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(VerbosePluginFiles, ASecondPluginWithTheSameIdIsRejectedAndCounted) {
    VerboseLog verbose;
    CoreHarness bus;
    // Both files are copies of one fixture and so report the same ID, 0x00000A11.
    bus.folder().Install("only_load", "first.so");
    bus.folder().Install("only_load", "second.so");
    const std::vector<std::string> lines = RunAndCollect(bus);
    // Stops the test here on a wrong count, as the indexing below would otherwise run past the
    // end.
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    // Which one comes first is the directory's listing order.
    const std::string first = lines[0].substr(0, lines[0].find("' ") + 1);
    // The line was cut just after the quote that closes the file name, which leaves "plugin file
    // 'first.so'" or its counterpart. The other file must then be the rejected one.
    const std::string second = first == "plugin file 'first.so'" ? "plugin file 'second.so'" : "plugin file 'first.so'";
    EXPECT_EQ(lines[0], first + " loaded: ID 0x00000A11, Load took # ms");
    EXPECT_EQ(lines[1], second + " skipped: its ID 0x00000A11 is taken");
    // Opening starts only after the whole folder has been loaded, so this line follows the second
    // file's rejection.
    EXPECT_EQ(lines[2], first + " has no Open entry point: counted as opened with code 0");
    EXPECT_EQ(lines[3], "plugins: 2 considered, 1 loaded, 1 rejected, 1 opened");
}

TEST(VerbosePluginFiles, NoneOfTheLinesAtTheDefaultLevel) {
    ASSERT_FALSE(wxLog::GetVerbose());
    CoreHarness bus;
    // The three files would give a skipped line, a loaded line without Open and a loaded and
    // opened pair at the verbose level, so each kind is shown to be silent here.
    bus.folder().WriteFile("notes.txt", "");
    bus.folder().Install("only_load", "only_load.so");
    bus.AddProbe("probe.so", 0x0102u);
    EXPECT_EQ(RunAndCollect(bus), std::vector<std::string>{});
}

TEST(PluginFolderWarning, AMissingOrEmptyFolderIsAWarningAtTheDefaultLevel) {
    ASSERT_FALSE(wxLog::GetVerbose());
    // The folder's path differs between harnesses, so a case holds only the text that follows it.
    struct Case {
        const char* what;
        std::function<void(PluginFolder&)> make;
        std::string warning;  // after the folder's path; empty: none
    };
    const Case cases[] = {
        {"missing", [](PluginFolder& folder) { std::filesystem::remove(folder.plugins()); },
         "' cannot be opened (No such file or directory): no plugin is loaded"},
        {"a file where the folder should be",
         [](PluginFolder& folder) {
             // This remove deletes a directory only while it is empty, so it must come before
             // anything is put into the folder. The temporary stream then creates a regular file
             // at the same path and closes it at the end of the statement.
             std::filesystem::remove(folder.plugins());
             std::ofstream(folder.plugins()) << "x";
         },
         "' cannot be opened (Not a directory): no plugin is loaded"},
        {"empty", [](PluginFolder&) {}, "' is empty: no plugin is loaded"},
        {"holding a file", [](PluginFolder& folder) { folder.WriteFile("notes.txt", ""); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoreHarness bus;
        c.make(bus.folder());
        LogCapture log;
        bus.Start();
        bus.Stop();
        // Stays empty for the last case, which then demands that no warning at all is logged. Its
        // notes.txt is no plugin, yet it is enough for the folder not to count as empty.
        std::vector<std::string> expected;
        if (!c.warning.empty()) expected.push_back("plugins folder '" + bus.folder().plugins() + c.warning);
        EXPECT_EQ(log.At(wxLOG_Warning), expected);
    }
}

}  // namespace
