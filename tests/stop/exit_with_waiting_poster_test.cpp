// The real executable ends when stopped while a poster waits on a request
// handle whose previous answer a plugin keeps for good: the stop wakes the
// poster with POST_DROPPED before any Close, so a Close that joins it
// returns, and the process exits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/plugin_folder.h"
#include "support/subprocess.h"

namespace {

struct PosterCase {
    const char* name;
    const char* fixture;
};

void PrintTo(const PosterCase& poster, std::ostream* out) { *out << poster.name; }

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

class ExitWithAWaitingPoster : public testing::TestWithParam<PosterCase> {};

TEST_P(ExitWithAWaitingPoster, StopWakesItWithDroppedAndTheProcessExits) {
    PluginFolder folder;
    const std::string executable = folder.root() + "/zizuvavizav";
    std::filesystem::copy_file(ZV_EXECUTABLE, executable);
    folder.Install(GetParam().fixture, "stuck_answer.so");
    const std::string record = folder.root() + "/record.txt";

    ProcessOptions options;
    options.workingDirectory = "/";
    options.environment = {"ZV_TEST_RECORD=" + record, "HOME=" + folder.root()};
    // Standard input ends (the core stops) once the second answer waits;
    // should it never, after 15 s.
    options.closeInputOnceOutputHas = {"press any key", "the second answer waits"};
    options.inputDelayMs = 15000;
    options.timeoutMs = 30000;
    const ProcessResult run = RunProcess({executable, "-d"}, options);

    ASSERT_FALSE(run.timedOut) << "the process did not exit; it wrote:\n" << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("the second answer waits"), std::string::npos) << run.out;
    EXPECT_EQ(Lines(record), (std::vector<std::string>{"Close: second answer 1", "Unload"}))
        << "the waiting poster was not woken with POST_DROPPED (1) before Close";
}

INSTANTIATE_TEST_SUITE_P(Posters, ExitWithAWaitingPoster,
                         testing::Values(PosterCase{"PluginThreadJoinedByClose", "stuck_answer_thread"},
                                         PosterCase{"ReadCallAwaitedByClose", "stuck_answer_read"}),
                         [](const testing::TestParamInfo<PosterCase>& info) { return std::string(info.param.name); });

}  // namespace
