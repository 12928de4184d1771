// Events and a request travel from plugin to plugin inside the real
// executable, run in the foreground from a folder of its own.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/plugin_folder.h"
#include "support/subprocess.h"

TEST(ExecutableBus, EventsAndAnswersTravelBetweenPlugins) {
    PluginFolder folder;
    const std::string executable = folder.root() + "/zizuvavizav";
    std::filesystem::copy_file(ZV_EXECUTABLE, executable);
    std::filesystem::permissions(executable, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    folder.Install("e2e_sender", "sender.so");
    folder.Install("e2e_receiver", "receiver.so");
    const std::string log = folder.root() + "/traffic.log";

    ProcessOptions options;
    options.environment = {"ZV_E2E_LOG=" + log};
    options.inputDelayMs = 1500;  // the core runs until its standard input ends
    options.workingDirectory = "/";
    const ProcessResult run = RunProcess({executable, "-d"}, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;

    std::stringstream traffic;
    traffic << std::ifstream(log).rdbuf();
    const std::string text = traffic.str();
    EXPECT_NE(text.find("receiver got event hello from the sender\n"), std::string::npos) << text;
    EXPECT_NE(text.find("receiver got request question from the sender\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sender got answer answer from the receiver\n"), std::string::npos) << text;
    EXPECT_NE(text.find("receiver got broadcast <?xml"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(<Plugin Filename="sender.so" Opened="1" OpenCode="0")"), std::string::npos) << text;
}
