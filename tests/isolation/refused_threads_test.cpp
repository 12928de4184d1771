// The real executable, short of threads: a call whose thread the system
// refuses is not made, a warning naming the plugin says so (a few lines, not
// one per call), and the process lives on and stops cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/plugin_folder.h"
#include "support/subprocess.h"

namespace {

// User IDs of the test's own, unlike "nobody", one per row (rows may run at
// the same time): the limit counts every process and thread of the user, and
// no other test's processes may count.
constexpr long kFirstUnprivilegedUser = 64123;
// Room for the core's own threads (main, delivery, scheduler), the initial
// Read call, a sanitizer's threads, and a few blocked Read calls.
constexpr long kSpareTasks = 8;

// Threads of all processes whose real user ID is uid, as the limit counts.
long TasksOf(long uid) {
    long tasks = 0;
    namespace fs = std::filesystem;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const fs::directory_entry& task : fs::directory_iterator(process.path() / "task", error)) {
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("Uid:", 0) != 0) continue;
                if (std::strtol(line.c_str() + 4, nullptr, 10) == uid) ++tasks;
                break;
            }
        }
    }
    return tasks;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The storm from the initial Read, once the core runs, or from Open, before
// the core's own threads are let go: those exist from before the first
// plugin is loaded, so a plugin cannot take them away.
class RefusedThreads : public testing::TestWithParam<const char*> {};

TEST_P(RefusedThreads, ACallThatGetsNoThreadIsNotMadeAndTheProcessLivesOn) {
    PluginFolder folder;
    namespace fs = std::filesystem;
    const std::string executable = folder.root() + "/zizuvavizav";
    fs::copy_file(ZV_EXECUTABLE, executable);
    folder.Install(GetParam(), "request_storm.so");
    const long user = kFirstUnprivilegedUser + (std::string(GetParam()) == "request_storm" ? 0 : 1);
    // The user must reach the executable and its plugins.
    fs::permissions(folder.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);

    // A home of its own, for the single-instance marker.
    const std::string home = folder.root() + "/home";
    fs::create_directory(home);
    ASSERT_EQ(chown(home.c_str(), user, user), 0);

    ProcessOptions options;
    options.workingDirectory = "/";
    options.environment = {"HOME=" + home};
    options.userId = user;
    options.processLimit = TasksOf(user) + kSpareTasks;
    options.closeInputOnceOutputHas = {"press any key", "requests posted"};
    options.inputDelayMs = 20000;
    options.timeoutMs = 60000;
    const ProcessResult run = RunProcess({executable, "-d"}, options);

    ASSERT_FALSE(run.timedOut) << "the process did not end; it wrote:\n" << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("request_storm: 200 requests posted"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("stopping the core"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("Internal ["), std::string::npos) << run.err;
    // Nearly 200 calls got no thread; the warning is held to one line every
    // few seconds.
    const size_t warnings =
        Occurrences(run.err, "plugin request_storm.so: a Read call was not started: the system refused a thread");
    EXPECT_GE(warnings, 1u) << run.err;
    EXPECT_LE(warnings, 3u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Storms, RefusedThreads, testing::Values("request_storm", "request_storm_in_open"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "request_storm" ? "FromTheInitialRead" : "FromOpen";
                         });

}  // namespace
