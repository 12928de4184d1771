// The real executable in the foreground: its texts, its exit statuses, the
// command lines it refuses, and two runs at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installation.h"
#include "running_instance.h"
#include "support/subprocess.h"
#include "support/wait.h"

namespace {

const std::string kForegroundTexts =
    "starting the core...\n"
    "\npress any key to stop the core\n\n"
    "\nstopping the core...\n\n";

// The single-instance marker goes to HOME: each run gets its own.
ProcessOptions OptionsFor(const Installation& install, const std::string& record = "record") {
    ProcessOptions options;
    options.workingDirectory = install.other();
    options.environment = {install.RecordVariable(record), "HOME=" + install.root()};
    return options;
}

std::vector<std::string> CommandLine(const Installation& install, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{install.executable()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += argument + " ";
    return text;
}

TEST(ForegroundRun, DebugSwitchStartsAndStopsTheCoreWhenInputEnds) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;  // then end of input
    };
    const Case cases[] = {
        {{"-d"}, ""},
        {{"--debug"}, ""},
        {{"-d"}, "\n"},
        {{"--verbose", "-d"}, "x"},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(Joined(run.arguments));
        Installation install;
        ProcessOptions options = OptionsFor(install);
        options.input = run.input;
        const ProcessResult result = RunProcess(CommandLine(install, run.arguments), options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, kForegroundTexts);
        // The core really ran: the plugin was loaded and unloaded.
        EXPECT_EQ(install.Record(), (std::vector<std::string>{"load " + install.PhysicalFolder(), "unload"}));
        EXPECT_FALSE(install.LeftRunning());
        // Verbose runs say how much the event queue may hold, and from what.
        const bool verbose = run.arguments.front() == "--verbose";
        EXPECT_EQ(result.err.find("event queue limit: ") != std::string::npos, verbose) << result.err;
        // And what became of the plugins folder, in one line.
        EXPECT_EQ(result.err.find("plugins: 1 considered, 1 loaded, 0 rejected, 1 opened") != std::string::npos,
                  verbose)
            << result.err;
    }
}

TEST(ForegroundRun, RejectedCommandLinesAndHelpEndWith255BeforeAnyCore) {
    struct Case {
        std::vector<std::string> arguments;
        bool help;
    };
    const Case cases[] = {
        {{"-x"}, false}, {{"--nonsense"}, false}, {{"stray"}, false},       {{"-d", "stray"}, false},
        {{"-h"}, true},  {{"--help"}, true},      {{"-d", "--help"}, true},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(Joined(run.arguments));
        Installation install;
        const ProcessResult result = RunProcess(CommandLine(install, run.arguments), OptionsFor(install));
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out.find("starting the core"), std::string::npos);
        EXPECT_FALSE(install.HasRecord()) << "a plugin was loaded";
        if (run.help) {
            EXPECT_NE((result.out + result.err).find("do not daemonize"), std::string::npos);
        }
    }
}

TEST(ForegroundRun, ArgumentsTheFrameworkCannotDecodeKeepTheirPlaces) {
    // Under a UTF-8 locale the framework cannot decode a byte like 0xFC. An
    // argv[0] holding one must not let "-d" slip into its place (which
    // would make the run a service), and such a parameter is still refused.
    Installation install("l\xfc");
    ProcessOptions options = OptionsFor(install);
    options.environment.push_back("LC_ALL=C.UTF-8");
    const ProcessResult foreground = RunProcess(CommandLine(install, {"-d"}), options);
    EXPECT_EQ(foreground.status, 0) << foreground.err;
    EXPECT_EQ(foreground.out, kForegroundTexts);
    EXPECT_FALSE(install.LeftRunning()) << "the run went on in the background";

    const ProcessResult rejected = RunProcess(CommandLine(install, {"-d", "\xfc"}), options);
    EXPECT_EQ(rejected.status, 255);
    EXPECT_EQ(rejected.out.find("starting the core"), std::string::npos);
}

TEST(ForegroundRun, AnUnwritableHomeDoesNotStopTheRun) {
    Installation install;
    ProcessOptions options = OptionsFor(install);
    options.environment.back() = "HOME=" + install.root() + "/no/such/home";
    const ProcessResult result = RunProcess(CommandLine(install, {"-d"}), options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kForegroundTexts);
    EXPECT_EQ(install.Record().size(), 2u);
}

TEST(ForegroundRun, ASecondInstanceRunsWhileTheFirstDoes) {
    Installation install;
    const std::string marker = install.root() + "/viVozudo";
    RunningInstance first(CommandLine(install, {"-d"}), OptionsFor(install, "first"), install.root() + "/first");
    ASSERT_TRUE(WaitUntil([&] { return install.Record("first").size() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(std::filesystem::exists(marker));

    const ProcessResult second = RunProcess(CommandLine(install, {"-d"}), OptionsFor(install, "second"));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, kForegroundTexts);
    EXPECT_EQ(install.Record("second").size(), 2u);
    EXPECT_TRUE(first.Running());

    first.CloseInput();
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(first.Output(), kForegroundTexts);
    EXPECT_EQ(install.Record("first").back(), "unload");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the marker outlived the run that made it";
}

}  // namespace
