// What ends a foreground run besides a key: SIGINT, SIGTERM and SIGHUP, and
// a standard input that is missing or cannot be read, each through the same
// clean stop; what does not: a standard output that nobody reads, and the
// signals that ask for nothing (logged, as in the service).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "installation.h"
#include "running_instance.h"
#include "support/plugin_folder.h"
#include "support/wait.h"

namespace {

const std::string kForegroundTexts =
    "starting the core...\n"
    "\npress any key to stop the core\n\n"
    "\nstopping the core...\n\n";

// The installation with the call-recording plugin beside cwd_recorder, so
// that Close shows as well as Unload.
class ForegroundStop : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(FixturePath("call_recorder"), install.folder() + "/plugins/call_recorder.so");
    }

    ProcessOptions Options() const {
        ProcessOptions options;
        options.workingDirectory = install.other();
        options.environment = {install.RecordVariable(), "HOME=" + install.root()};
        return options;
    }
    std::string OutputPrefix() const { return install.root() + "/run"; }

    // The entry points the call recorder saw, without what Load noted.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::ifstream record(install.folder() + "/plugin-calls.log");
        for (std::string line; std::getline(record, line);) calls.push_back(line.substr(0, line.find(' ')));
        return calls;
    }

    void ExpectCleanStop() {
        EXPECT_EQ(Calls(), (std::vector<std::string>{"Load", "Open", "Close", "Unload"}));
        EXPECT_EQ(install.Record(), (std::vector<std::string>{"load " + install.PhysicalFolder(), "unload"}));
        EXPECT_FALSE(install.LeftRunning());
    }

    Installation install;
};

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& stop, std::ostream* out) { *out << stop.name; }

// Under ThreadSanitizer a signal's handler runs only once the thread it
// reached enters a call the runtime intercepts; in loaded suite runs such a
// signal was seen to stay unhandled for the whole wait, a SIGINT meant to
// stop the run among them (once in about 1,700 runs). The other builds run
// these tests.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsHandledPromptly = false;
#else
constexpr bool kSignalsHandledPromptly = true;
#endif

class ForegroundStopSignal : public ForegroundStop, public testing::WithParamInterface<SignalCase> {};

TEST_P(ForegroundStopSignal, StopsTheCoreCleanlyAndExitsWithZero) {
    if (!kSignalsHandledPromptly) GTEST_SKIP() << "ThreadSanitizer may hold a signal's handler back indefinitely";
    RunningInstance run({install.executable(), "-d"}, Options(), OutputPrefix());
    // The prompt comes once the start is over.
    ASSERT_TRUE(
        WaitUntil([&] { return run.Output().find("press any key") != std::string::npos; }, std::chrono::seconds(30)))
        << run.Output() << run.Error();
    ASSERT_TRUE(run.Signal(GetParam().signal));
    EXPECT_EQ(run.Wait(), 0) << "the run did not exit with 0; error output: " << run.Error();
    EXPECT_EQ(run.Output(), kForegroundTexts);
    ExpectCleanStop();
}

INSTANTIATE_TEST_SUITE_P(Signals, ForegroundStopSignal,
                         testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM},
                                         // The terminal went away.
                                         SignalCase{"SIGHUP", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

struct IgnoredSignalCase {
    const char* name;
    const char* mode;  // -d or -f
    int signal;
};

void PrintTo(const IgnoredSignalCase& ignored, std::ostream* out) { *out << ignored.name; }

class ForegroundIgnoredSignal : public ForegroundStop, public testing::WithParamInterface<IgnoredSignalCase> {};

TEST_P(ForegroundIgnoredSignal, IsLoggedAndTheRunGoesOnUntilItsStop) {
    if (!kSignalsHandledPromptly) GTEST_SKIP() << "ThreadSanitizer may hold a signal's handler back indefinitely";
    const IgnoredSignalCase& ignored = GetParam();
    StandardStreams streams;
    // Under -f the input plays no part; under -d a pipe nobody writes to
    // keeps the run going.
    streams.input = StandardStreams::Input::kPipe;
    RunningInstance run({install.executable(), ignored.mode}, Options(), OutputPrefix(), streams);
    // The prompt comes once the start is over.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = run.Output();
            return out.find("press any key") != std::string::npos || out.find("runs until") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << run.Output() << run.Error();
    ASSERT_TRUE(run.Signal(ignored.signal));
    const std::string warning = "Received signal " + std::to_string(ignored.signal) + " but did nothing with it.";
    ASSERT_TRUE(WaitUntil([&] { return run.Error().find(warning) != std::string::npos || !run.Running(); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(run.Running()) << "the signal ended the run; error output: " << run.Error();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Load", "Open"}));

    ASSERT_TRUE(run.Signal(SIGTERM));
    EXPECT_EQ(run.Wait(), 0) << "error output: " << run.Error();
    EXPECT_NE(run.Error().find(warning), std::string::npos) << run.Error();
    ExpectCleanStop();
}

INSTANTIATE_TEST_SUITE_P(Signals, ForegroundIgnoredSignal,
                         testing::Values(IgnoredSignalCase{"TerminalSIGUSR1", "-d", SIGUSR1},
                                         IgnoredSignalCase{"TerminalSIGUSR2", "-d", SIGUSR2},
                                         // A supervisor's SIGHUP, often meant as "reload".
                                         IgnoredSignalCase{"SupervisedSIGHUP", "-f", SIGHUP},
                                         IgnoredSignalCase{"SupervisedSIGUSR1", "-f", SIGUSR1}),
                         [](const testing::TestParamInfo<IgnoredSignalCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ForegroundStop, MissingOrUnreadableInputStopsTheCoreAtOnce) {
    struct Case {
        const char* what;
        StandardStreams::Input input;
    };
    const Case cases[] = {
        {"no descriptor 0", StandardStreams::Input::kClosed},
        {"descriptor 0 open for writing only", StandardStreams::Input::kWriteOnly},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.what);
        std::filesystem::remove(install.folder() + "/plugin-calls.log");
        std::filesystem::remove(install.root() + "/record.txt");
        StandardStreams streams;
        streams.input = run.input;
        // The input pipe stays open on the test's side: only the state of
        // descriptor 0 can end the wait.
        RunningInstance instance({install.executable(), "-d"}, Options(), OutputPrefix(), streams);
        EXPECT_EQ(instance.Wait(), 0) << instance.Error();
        EXPECT_EQ(instance.Output(), kForegroundTexts);
        ExpectCleanStop();
    }
}

TEST_F(ForegroundStop, OutputNobodyReadsDoesNotEndTheRun) {
    StandardStreams streams;
    streams.output = StandardStreams::Output::kUnreadPipe;
    RunningInstance run({install.executable(), "-d"}, Options(), OutputPrefix(), streams);
    // Its first text already goes to the closed pipe; the key comes once the
    // core is up.
    ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 2 || !run.Running(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(run.Running()) << "the run ended before its input did";
    run.CloseInput();
    EXPECT_EQ(run.Wait(), 0) << "the run did not exit with 0; error output: " << run.Error();
    ExpectCleanStop();
}

}  // namespace
