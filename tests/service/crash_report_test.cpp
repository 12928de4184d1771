// A fatal signal in the real executable: one report on standard error and
// in the system log naming the signal and where it struck, then the death by
// that signal; and the parent of a service that crashes before its verdict
// reports the failed start at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "service_installation.h"
#include "service_process.h"
#include "support/plugin_folder.h"
#include "support/subprocess.h"
#include "support/syslog_listener.h"

namespace {

constexpr int kCritical = 26;  // LOG_DAEMON | LOG_CRIT
const std::string kReportStart = "Fatal signal ";

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The report's first line names the signal and the plugin call, or the core;
// a backtrace of at least a few frames follows.
void ExpectReport(const std::string& report, const std::string& signal, const std::string& where) {
    const std::string firstLine = report.substr(0, report.find('\n'));
    EXPECT_NE(firstLine.find("(" + signal + ")"), std::string::npos) << report;
    EXPECT_NE(firstLine.find(where), std::string::npos) << report;
    const size_t backtrace = report.find("\nBacktrace:\n");
    ASSERT_NE(backtrace, std::string::npos) << report;
    EXPECT_GE(Occurrences(report.substr(backtrace), "\n"), 4u) << report;
}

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

    std::vector<SyslogEntry> Reports() {
        std::vector<SyslogEntry> reports;
        for (const SyslogEntry& entry : listener.Entries())
            if (entry.text.rfind(kReportStart, 0) == 0) reports.push_back(entry);
        return reports;
    }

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

    const std::vector<SyslogEntry> reports = Reports();
    ASSERT_EQ(reports.size(), 1u) << "one report expected in the system log";
    EXPECT_EQ(reports[0].pid, *pid);
    EXPECT_EQ(reports[0].identity, "zizuvavizav");
    EXPECT_EQ(reports[0].priority, kCritical);
    ExpectReport(reports[0].text, "SIGSEGV", "crash_in_open.so, entry point Open");
}

TEST_F(CrashReport, SignalOutsideAnyPluginCallIsReportedAsTheCores) {
    const StartResult start = StartService(installation.executable());
    ASSERT_EQ(start.status, 0) << start.err;
    const std::optional<pid_t> pid = ReadPidFile();
    ASSERT_TRUE(pid);
    ServiceProcess service(*pid);
    ASSERT_TRUE(
        listener.WaitFor([&](const SyslogEntry& e) { return e.pid == *pid && e.text == "Successfully started"; }));

    ASSERT_TRUE(service.Signal(SIGBUS));
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGBUS) << "wait status " << *status;
    const std::vector<SyslogEntry> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    ExpectReport(reports[0].text, "SIGBUS", " in core");
}

TEST_F(CrashReport, ForegroundRunReportsOnceThenDiesOfTheSignal) {
    struct Case {
        const char* how;
        int signal;
        const char* name;
        const char* where;  // null: not shown here
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV", "crash_in_open.so, entry point Open"},
        {"abort", SIGABRT, "SIGABRT", "crash_in_open.so, entry point Open"},
        // Reported from the alternate signal stack.
        {"overflow", SIGSEGV, "SIGSEGV", "crash_in_open.so, entry point Open"},
        {"thread-overflow", SIGSEGV, "SIGSEGV", nullptr},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.how);
        const size_t reportsBefore = Reports().size();
        ProcessOptions options;
        options.environment = {std::string("ZV_TEST_CRASH=") + run.how};
        // Input stays open: only the crash ends the run.
        options.inputDelayMs = 20000;
        const ProcessResult result = RunProcess({installation.executable(), "-d"}, options);
        ASSERT_FALSE(result.timedOut);
        EXPECT_TRUE(WIFSIGNALED(result.waitStatus) && WTERMSIG(result.waitStatus) == run.signal)
            << "wait status " << result.waitStatus << "; error output: " << result.err;

        EXPECT_EQ(Occurrences(result.err, kReportStart), 1u) << result.err;
        const std::string report = result.err.substr(std::min(result.err.find(kReportStart), result.err.size()));
        ExpectReport(report, run.name, run.where != nullptr ? run.where : "");

        size_t seen = 0;
        ASSERT_TRUE(listener.WaitFor(
            [&](const SyslogEntry& e) { return e.text.rfind(kReportStart, 0) == 0 && ++seen > reportsBefore; },
            std::chrono::seconds(5)))
            << "no report in the system log";
        const std::vector<SyslogEntry> reports = Reports();
        ASSERT_EQ(reports.size(), reportsBefore + 1);
        EXPECT_EQ(reports.back().priority, kCritical);
        EXPECT_EQ(reports.back().text.substr(0, reports.back().text.find('\n')), report.substr(0, report.find('\n')));
    }
}

}  // namespace
