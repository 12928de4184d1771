// --version: one line on standard output, exit status 0, no core started;
// and the version the module status document carries is the same one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installation.h"
#include "support/subprocess.h"

namespace {

// The record variable is passed even where no plugin should load: a fixture that did load would
// then leave a file for HasRecord to find.
ProcessOptions OptionsFor(const Installation& install) {
    ProcessOptions options;
    options.workingDirectory = install.other();
    options.environment = {install.RecordVariable(), "HOME=" + install.root()};
    return options;
}

TEST(VersionSwitch, PrintsOneLineAndExitsWithZeroWithoutStartingTheCore) {
    // The switch is tried alone, before another switch and after one, so its place on the command
    // line must not matter.
    const std::vector<std::vector<std::string>> commandLines = {
        {"--version"}, {"--version", "-d"}, {"-f", "--version"}, {"--verbose", "--version"}};
    for (const std::vector<std::string>& arguments : commandLines) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        // A new installation for each command line, so that a record left by one cannot be taken
        // for another's.
        Installation install;
        std::vector<std::string> argv{install.executable()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ProcessResult result = RunProcess(argv, OptionsFor(install));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "zizuvavizav 4.0.7.20335\n");
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(install.HasRecord()) << "a plugin was loaded";
    }
}

TEST(VersionSwitch, HelpListsItBesideTheOtherSwitches) {
    Installation install;
    const ProcessResult result = RunProcess({install.executable(), "--help"}, OptionsFor(install));
    EXPECT_EQ(result.status, 255);
    // Joined, so the check holds whichever stream the help goes to.
    const std::string help = result.out + result.err;
    for (const char* text : {"--version", "-f, --foreground", "-d, --debug", "--verbose", "-h, --help"})
        EXPECT_NE(help.find(text), std::string::npos) << text << " missing from:\n" << help;
}

// The text between `before` and the next quote after it, or "".
std::string QuotedAfter(const std::string& text, const std::string& before) {
    // For the text a="12" and the start a=" the value begins at 3 and the next quote is at 5,
    // which gives 12. Without a closing quote, the rest of the text is returned.
    const size_t start = text.find(before);
    if (start == std::string::npos) return "";
    const size_t from = start + before.size();
    return text.substr(from, text.find('"', from) - from);
}

// Takes the version from two separate runs, --version and then -d with the monitor loaded, and
// compares them. QuotedAfter stops at the quote itself, so the backslash that escapes it is still
// at the end of the value; hence the backslash added to the expected text.
TEST(VersionSwitch, TheStatusDocumentCarriesTheSameVersion) {
    Installation install;
    // The bundled monitor prints the document it receives.
    std::filesystem::copy_file(std::string(ZV_BUNDLED_PLUGIN_DIR) + "/bus_monitor.so",
                               install.folder() + "/plugins/bus_monitor.so");
    const ProcessResult version = RunProcess({install.executable(), "--version"}, OptionsFor(install));
    ASSERT_EQ(version.status, 0);
    // What stands between the first space and the line's end: with the space at 11 and the newline
    // at 23, the 11 characters from 12 on.
    const std::string printed =
        version.out.substr(version.out.find(' ') + 1, version.out.find('\n') - version.out.find(' ') - 1);

    ProcessOptions options = OptionsFor(install);
    options.inputDelayMs = 20000;
    // The end of input stops a -d run, so it has to wait for both the prompt and the Core entry,
    // written here with the monitor's escaped quotes.
    options.closeInputOnceOutputHas = {"press any key", "<Module Name=\\\"Core\\\""};
    const ProcessResult run = RunProcess({install.executable(), "-d"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    // The monitor escapes the document's quotes.
    EXPECT_EQ(QuotedAfter(run.out, "<Module Name=\\\"Core\\\" Version=\\\""), printed + "\\") << run.out;
    // Two equal versions could both be wrong, so the number itself is checked too.
    EXPECT_EQ(printed, "4.0.7.20335");
}

}  // namespace
