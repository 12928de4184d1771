// The foreground run for a supervisor (-f): standard input plays no part, so
// a closed one or /dev/null keeps it running; SIGINT and SIGTERM each stop
// the core cleanly. -f wins when -d is given too.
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
#include "support/subprocess.h"
#include "support/wait.h"

namespace {

const std::string kSupervisedTexts =
    "starting the core...\n"
    "\nthe core runs until SIGINT or SIGTERM\n\n"
    "\nstopping the core...\n\n";

struct SupervisedCase {
    const char* name;
    std::vector<std::string> arguments;
    StandardStreams::Input input;
    bool closeInput;  // the pipe's end arrives once the core runs
    int signal;
};

void PrintTo(const SupervisedCase& run, std::ostream* out) { *out << run.name; }

class SupervisedRun : public testing::TestWithParam<SupervisedCase> {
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

    // The entry points the call recorder saw, without what Load noted.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::ifstream record(install.folder() + "/plugin-calls.log");
        for (std::string line; std::getline(record, line);) calls.push_back(line.substr(0, line.find(' ')));
        return calls;
    }

    Installation install;
};

TEST_P(SupervisedRun, RunsWhateverTheInputUntilTheSignalThenStopsCleanly) {
    const SupervisedCase& run = GetParam();
    std::vector<std::string> argv{install.executable()};
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    StandardStreams streams;
    streams.input = run.input;
    RunningInstance instance(argv, Options(), install.root() + "/run", streams);
    ASSERT_TRUE(
        WaitUntil([&] { return instance.Output().find("runs until") != std::string::npos || !instance.Running(); },
                  std::chrono::seconds(30)))
        << instance.Output() << instance.Error();
    if (run.closeInput) instance.CloseInput();
    // A run that watched its input would end by itself within milliseconds
    // of the line above; this one must still be there well after that.
    EXPECT_FALSE(WaitUntil([&] { return !instance.Running(); }, std::chrono::seconds(1)))
        << "the run ended without a signal: " << instance.Output() << instance.Error();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Load", "Open"}));

    ASSERT_TRUE(instance.Signal(run.signal));
    EXPECT_EQ(instance.Wait(), 0) << "error output: " << instance.Error();
    EXPECT_EQ(instance.Output(), kSupervisedTexts);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Load", "Open", "Close", "Unload"}));
    EXPECT_EQ(install.Record(), (std::vector<std::string>{"load " + install.PhysicalFolder(), "unload"}));
    EXPECT_FALSE(install.LeftRunning());
}

using Input = StandardStreams::Input;

INSTANTIATE_TEST_SUITE_P(
    Runs, SupervisedRun,
    testing::Values(SupervisedCase{"DevNullThenSigterm", {"-f"}, Input::kDevNull, false, SIGTERM},
                    SupervisedCase{"DevNullThenSigint", {"--foreground"}, Input::kDevNull, false, SIGINT},
                    SupervisedCase{"NoInputThenSigterm", {"-f"}, Input::kClosed, false, SIGTERM},
                    SupervisedCase{"WriteOnlyInputThenSigint", {"-f"}, Input::kWriteOnly, false, SIGINT},
                    SupervisedCase{"InputEndsThenSigint", {"-f"}, Input::kPipe, true, SIGINT},
                    SupervisedCase{"WithDebugDevNullThenSigterm", {"-d", "-f"}, Input::kDevNull, false, SIGTERM},
                    SupervisedCase{"VerboseInputEndsThenSigterm", {"--verbose", "-f"}, Input::kPipe, true, SIGTERM}),
    [](const testing::TestParamInfo<SupervisedCase>& info) { return std::string(info.param.name); });

TEST(SupervisedRunStart, WithoutItsStopSignalsTheSupervisedRunStartsNothing) {
    // Under -d the input can still stop the run; under -f nothing could, so
    // it refuses to start the core at all.
    struct Case {
        const char* name;
        std::string argument;
        int status;
        std::string out;
        size_t records;
    };
    const Case cases[] = {
        {"-f", "-f", 2, "starting the core...\n", 0},
        {"-d", "-d", 0, "starting the core...\n\npress any key to stop the core\n\n\nstopping the core...\n\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation install;
        ProcessOptions options;
        options.workingDirectory = install.other();
        options.environment = {install.RecordVariable(), "HOME=" + install.root(),
                               "LD_PRELOAD=" + FixturePath("refuse_sigterm"),
                               // A sanitizer runtime would refuse to come second.
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
        options.timeoutMs = 15000;
        const ProcessResult result = RunProcess({install.executable(), c.argument}, options);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_NE(result.err.find("Could not register signal handlers"), std::string::npos) << result.err;
        EXPECT_EQ(install.HasRecord() ? install.Record().size() : 0u, c.records);
    }
}

}  // namespace
