// The real executable exports the statistics function, and that alone: a
// plugin finds it with dlsym(RTLD_DEFAULT) and reads its own figures, and
// finds none of the executable's other functions.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/plugin_folder.h"
#include "support/subprocess.h"

TEST(ExecutableStatistics, APluginFindsTheFunctionAndReadsItsOwnFigures) {
    PluginFolder folder;
    const std::string executable = folder.root() + "/zizuvavizav";
    std::filesystem::copy_file(ZV_EXECUTABLE, executable);
    std::filesystem::permissions(executable, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    folder.Install("statistics_printer", "reader.so");

    ProcessOptions options;
    options.inputDelayMs = 10000;  // the longest the core runs
    options.closeInputOnceOutputHas = {"statistics reader:"};
    options.workingDirectory = "/";
    const ProcessResult run = RunProcess({executable, "-d"}, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    // The status document and the reader's three events to itself.
    EXPECT_NE(run.out.find("statistics reader: found=1 filled=1 plugins=1 posted=4 own_writes=3 own_file=reader.so "
                           "other_exported=0\n"),
              std::string::npos)
        << run.out;
}
