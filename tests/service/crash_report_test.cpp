// A crash in the real executable: the parent of a service that crashes
// before its verdict reports the failed start at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "service_installation.h"
#include "service_process.h"
#include "support/plugin_folder.h"
#include "support/syslog_listener.h"

namespace {

class CrashReport : public testing::Test {
protected:
    void SetUp() override {
#if defined(ZV_SANITIZED)
        GTEST_SKIP() << "the sanitizers handle fatal signals themselves";
#endif
        if (!listener.available()) GTEST_SKIP() << "no log socket of the test's own: " << listener.reason();
        if (std::filesystem::exists(kPidFile))
            GTEST_SKIP() << kPidFile << " exists: another instance may be running, and the file is not ours";
        // The crashes are wanted; their core files are not.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::filesystem::copy_file(FixturePath("crash_in_open"), installation.folder() + "/plugins/crash_in_open.so");
    }
    void TearDown() override { EXPECT_EQ(EndChildrenLeftBehind(), 0) << "a service was left running"; }

    SyslogListener listener;
    ServiceInstallation installation;
};

TEST_F(CrashReport, ServiceThatCrashesInOpenFailsItsStartAtOnce) {
    StartOptions options;
    options.environment = {"ZV_TEST_CRASH=segv"};
    const auto started = std::chrono::steady_clock::now();
    const StartResult start = StartService(installation.executable(), options);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(start.status, 255) << start.err;
    // A bound far below the 60 seconds of the verdict's time-out, which must
    // not be waited for once the service is gone.
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_NE(start.err.find("Timeout waiting for service to signal that it is running."), std::string::npos)
        << start.err;
    EXPECT_NE(start.err.find("Please verify that the service is responding by connecting to it with a client."),
              std::string::npos)
        << start.err;

    // The PID file it left behind names the process that crashed.
    const std::optional<pid_t> pid = ReadPidFile();
    ASSERT_TRUE(pid) << "no PID file";
    ServiceProcess service(*pid);
    ASSERT_EQ(service.pid(), *pid) << "the PID file names no process of this test";
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << "wait status " << *status;
}

}  // namespace
