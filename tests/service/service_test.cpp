// The built executable run as a background service: its verdict to the
// starting process, the PID file, the system log and the stop signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "service_installation.h"
#include "service_process.h"
#include "support/plugin_folder.h"
#include "support/syslog_listener.h"
#include "support/wait.h"

namespace {

// A syslog priority is the facility plus the severity. The daemon facility is 3 shifted left by
// three bits, 24, and info adds 6. The tests compare the whole number, so a right severity under
// another facility still fails.
constexpr int kInfo = 30;      // LOG_DAEMON | LOG_INFO
constexpr int kWarning = 28;   // LOG_DAEMON | LOG_WARNING
constexpr int kError = 27;     // LOG_DAEMON | LOG_ERR
constexpr int kCritical = 26;  // LOG_DAEMON | LOG_CRIT

// ThreadSanitizer runs a signal handler only when the thread leaves a call
// it intercepts, and the runtime of GCC 12 does not intercept select(): a
// stop signal would never reach the service's wait.
#if defined(__SANITIZE_THREAD__)
constexpr bool kStopSignalsArrive = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The check is nested because a compiler without __has_feature could not parse its call in the
// same condition as the defined() test.
constexpr bool kStopSignalsArrive = false;
#else
constexpr bool kStopSignalsArrive = true;
#endif
#else
constexpr bool kStopSignalsArrive = true;
#endif

// A macro, since GTEST_SKIP returns from the function it stands in and so has to be expanded in
// the test body itself. It comes before the start of a service that no stop signal could end.
#define SKIP_UNLESS_STOP_SIGNALS_ARRIVE()                                                         \
    if (!kStopSignalsArrive)                                                                      \
    GTEST_SKIP() << "under ThreadSanitizer a signal handler waits until select() returns, which " \
                    "it then never does"

// lstat does not follow links, so a dangling symbolic link under that name counts as a file too.
// Any error counts as no file.
bool PidFileExists() {
    struct stat file;
    return lstat(kPidFile, &file) == 0;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) joined += "\n  " + line;
    return joined;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// gtest builds a new fixture for each test, so the recorded calls start out empty. The PID file,
// however, is shared by the whole system, and tests running side by side would disturb one
// another.
class ServiceTest : public testing::Test {
protected:
    // A skip here keeps the test body from running, so no service is started beside a PID file the
    // test does not own. TearDown runs all the same.
    void SetUp() override {
        if (!listener.available()) GTEST_SKIP() << "no log socket of the test's own: " << listener.reason();
        if (PidFileExists())
            GTEST_SKIP() << kPidFile << " exists: another instance may be running, and the file is not ours";
    }
    // The ServiceProcess objects of the test body are gone by now and have ended their processes.
    // A count above 0 means a service whose PID the test did not get as far as wrapping; the call
    // ends it as well as counting it.
    void TearDown() override { EXPECT_EQ(EndChildrenLeftBehind(), 0) << "a service was left running"; }

    // Entries the process pid wrote, in order.
    std::vector<SyslogEntry> EntriesOf(pid_t pid) {
        std::vector<SyslogEntry> own;
        for (const SyslogEntry& entry : listener.Entries())
            if (entry.pid == pid) own.push_back(entry);
        return own;
    }
    std::vector<std::string> TextsOf(pid_t pid) {
        std::vector<std::string> texts;
        for (const SyslogEntry& entry : EntriesOf(pid)) texts.push_back(entry.text);
        return texts;
    }
    // The whole text has to match. A pid of 0 accepts any process, for the tests in which no PID
    // file tells the service's PID; they take it from the entry found.
    std::optional<SyslogEntry> AwaitText(const std::string& text, pid_t pid = 0) {
        return listener.WaitFor([&](const SyslogEntry& e) { return e.text == text && (pid == 0 || e.pid == pid); });
    }

    // Every line the service wrote, libdaemon's own included, is under
    // the one identity.
    void ExpectOneIdentity(pid_t pid) {
        for (const SyslogEntry& entry : EntriesOf(pid)) EXPECT_EQ(entry.identity, "zizuvavizav") << entry.raw;
    }

    // What the plugin's Load writes, without the line break that reading strips: for a folder
    // /tmp/x, "Load umask=022 cwd=/tmp/x". StartService starts the executable from "/", so a match
    // shows that the service itself changed to its folder.
    std::string LoadLine() const { return "Load umask=022 cwd=" + installation.folder(); }

    SyslogListener listener;
    ServiceInstallation installation;
};

struct StopCase {
    const char* name;
    int signal;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of StopCase.
// Without it a failure would show raw bytes.
void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class StopSignalTest : public ServiceTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopSignalTest, StartsThenStopsCleanly) {
    SKIP_UNLESS_STOP_SIGNALS_ARRIVE();
    const StartResult start = StartService(installation.executable());
    ASSERT_EQ(start.status, 0) << start.err;
    EXPECT_EQ(start.err, "");
    const std::optional<pid_t> pid = ReadPidFile();
    ASSERT_TRUE(pid) << "no PID file once the service is running";
    ServiceProcess service(*pid);
    // pid() is -1 unless the process is a child of the test. The match thus shows that the
    // detached service was handed to the test process, and that it can be signalled and waited
    // for.
    ASSERT_EQ(service.pid(), *pid) << "the PID file names no process of this test";
    EXPECT_NE(*pid, start.starter);
    EXPECT_TRUE(service.Running());

    const auto started = AwaitText("Successfully started", *pid);
    ASSERT_TRUE(started) << "the service did not log its start";
    EXPECT_EQ(started->priority, kInfo);
    // The plugin ran under the mask and in the folder the service set up.
    EXPECT_EQ(installation.RecordedCalls(), (std::vector<std::string>{LoadLine(), "Open"}));

    ASSERT_TRUE(service.Signal(GetParam().signal));
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status) << "the service did not end; it logged: " << Joined(TextsOf(service.pid()));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    // The entry may arrive after the exit has been seen, so the last line is awaited before the
    // full list is compared.
    ASSERT_TRUE(AwaitText("Done", *pid));
    const std::string received = "Received signal " + std::to_string(GetParam().signal) + ", Exiting...";
    EXPECT_EQ(TextsOf(*pid), (std::vector<std::string>{"Successfully started", received, "Done"}));
    for (const SyslogEntry& entry : EntriesOf(*pid)) EXPECT_EQ(entry.priority, kInfo) << entry.raw;
    ExpectOneIdentity(*pid);
    EXPECT_EQ(installation.RecordedCalls(), (std::vector<std::string>{LoadLine(), "Open", "Close", "Unload"}));
    // Checked while service is still in scope: its destructor removes a PID file naming the
    // process and would hide one left behind.
    EXPECT_FALSE(PidFileExists());
    // The starting process reports on standard error only.
    EXPECT_TRUE(EntriesOf(start.starter).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         testing::Values(StopCase{"SIGTERM", SIGTERM}, StopCase{"SIGINT", SIGINT},
                                         StopCase{"SIGQUIT", SIGQUIT}),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, VerboseLinesAndTheFolderWarningGoToTheSystemLog) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool emptyFolder;
        std::string awaited;  // the line that must come, at its priority
        int priority;
        std::string absent;  // a line that must not come
    };
    // The absent line is one that the setup must not bring: the warning when a plugin is there,
    // the summary when --verbose is not given.
    const Case cases[] = {
        {"verbose",
         {"--verbose"},
         false,
         "plugins: 1 considered, 1 loaded, 0 rejected, 1 opened",
         kInfo,
         "plugins folder '" + installation.folder() + "/plugins' is empty: no plugin is loaded"},
        {"an empty folder at the default level",
         {},
         true,
         "plugins folder '" + installation.folder() + "/plugins' is empty: no plugin is loaded",
         kWarning,
         "plugins: 0 considered, 0 loaded, 0 rejected, 0 opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases share one installation and the plugin is not put back, so the case with the
        // empty folder has to come last.
        if (c.emptyFolder) std::filesystem::remove(installation.folder() + "/plugins/call_recorder.so");
        StartOptions options;
        options.arguments = c.arguments;
        const StartResult start = StartService(installation.executable(), options);
        ASSERT_EQ(start.status, 0) << start.err;
        const std::optional<pid_t> pid = ReadPidFile();
        ASSERT_TRUE(pid);
        // Declared inside the loop so that its destructor ends this service and clears its PID
        // file before the next case starts one.
        ServiceProcess service(*pid);
        const auto line = AwaitText(c.awaited, *pid);
        ASSERT_TRUE(line) << "not logged; the service logged: " << Joined(TextsOf(*pid));
        EXPECT_EQ(line->priority, c.priority);
        // Waiting for the start line gives an unwanted line the time to arrive before its absence
        // is judged.
        ASSERT_TRUE(AwaitText("Successfully started", *pid));
        const std::vector<std::string> texts = TextsOf(*pid);
        EXPECT_EQ(std::find(texts.begin(), texts.end(), c.absent), texts.end()) << c.absent;
        // Where stop signals do not arrive, the destructor takes over: it sends SIGTERM, waits 10
        // seconds and then uses SIGKILL, which needs no handler.
        if (kStopSignalsArrive) {
            ASSERT_TRUE(service.Signal(SIGTERM));
            EXPECT_TRUE(service.WaitForExit());
        }
    }
}

// The user nobody may not write to the folder of the PID file. The starter then reports 1, yet the
// service carries on and must still stop cleanly.
TEST_F(ServiceTest, PidFileThatCannotBeCreatedFailsTheStartButTheServiceRuns) {
    SKIP_UNLESS_STOP_SIGNALS_ARRIVE();
    StartOptions options;
    options.asNobody = true;
    const StartResult start = StartService(installation.executable(), options);
    EXPECT_EQ(start.status, 1);
    EXPECT_NE(start.err.find("Daemon returned 1"), std::string::npos) << start.err;

    // Without a PID file the log entry is the source of the service's PID; the check that it is a
    // child of the test guards against an entry of some other process.
    const auto started = AwaitText("Successfully started");
    ASSERT_TRUE(started) << "the service did not log its start";
    ServiceProcess service(started->pid);
    ASSERT_EQ(service.pid(), started->pid) << "the entry names no process of this test";
    EXPECT_TRUE(service.Running());
    EXPECT_FALSE(PidFileExists());

    const std::vector<SyslogEntry> entries = EntriesOf(service.pid());
    ASSERT_FALSE(entries.empty());
    // Without this flag a log lacking the line would pass, since the checks in the loop would not
    // run.
    bool reported = false;
    for (const SyslogEntry& entry : entries) {
        if (!StartsWith(entry.text, "Could not create PID file")) continue;
        reported = true;
        EXPECT_EQ(entry.priority, kError);
        EXPECT_NE(entry.text.find(std::strerror(EACCES)), std::string::npos) << entry.text;
    }
    EXPECT_TRUE(reported) << "no system error for the PID file";
    // libdaemon says why in a line of its own, under the same identity.
    ExpectOneIdentity(service.pid());

    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status) << "the service did not end; it logged: " << Joined(TextsOf(service.pid()));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(AwaitText("Done", service.pid()));
}

// A PID file the test writes, standing for one of another running
// instance; removed at the end if it still holds what was written.
class ForeignPidFile {
public:
    // For PID 1234 the file holds "1234" and a line break. The stream is a temporary, closed at
    // the end of the statement, so the file is complete before a service can read it.
    explicit ForeignPidFile(pid_t owner) : content_(std::to_string(owner) + "\n") {
        std::ofstream(kPidFile) << content_;
    }
    // A file that a service has replaced or removed no longer has this content and is left as it
    // is.
    ~ForeignPidFile() {
        if (Content() == content_) unlink(kPidFile);
    }
    // Returns the raw bytes, line break included. A missing file gives an empty string.
    static std::string Content() {
        std::ifstream file(kPidFile);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const std::string& content() const { return content_; }

private:
    std::string content_;
};

TEST_F(ServiceTest, PidFileOfAnotherInstanceIsLeftAlone) {
    SKIP_UNLESS_STOP_SIGNALS_ARRIVE();
    // The test process itself plays the instance that owns the file.
    ForeignPidFile foreign(getpid());
    // The owner named in the file is alive, so the start is reported as failed with 1. The service
    // runs on all the same and has to be found through its log entry.
    const StartResult start = StartService(installation.executable());
    EXPECT_EQ(start.status, 1);
    EXPECT_NE(start.err.find("Daemon returned 1"), std::string::npos) << start.err;

    const auto started = AwaitText("Successfully started");
    ASSERT_TRUE(started) << "the service did not log its start";
    ServiceProcess service(started->pid);
    ASSERT_EQ(service.pid(), started->pid) << "the entry names no process of this test";
    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status) << "the service did not end; it logged: " << Joined(TextsOf(service.pid()));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    ASSERT_TRUE(AwaitText("Done", service.pid()));
    // Compared after the service has ended, to cover both ways of harming the file: overwriting it
    // at the start and removing it at the stop.
    EXPECT_EQ(ForeignPidFile::Content(), foreign.content());
}

// A crash leaves the PID file behind; the next start must not fail on it.
TEST_F(ServiceTest, PidFileOfAnInstanceThatDiedIsReplaced) {
    SKIP_UNLESS_STOP_SIGNALS_ARRIVE();
    // This gives a PID that was real but is now free. The child leaves with _exit so that it does
    // not run the test program's exit handlers, and waitpid reaps it: a zombie would still answer
    // to kill() and pass for a running instance.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    ForeignPidFile stale(dead);

    const StartResult start = StartService(installation.executable());
    ASSERT_EQ(start.status, 0) << start.err;
    const std::optional<pid_t> pid = ReadPidFile();
    ASSERT_TRUE(pid) << "no PID file once the service is running";
    EXPECT_NE(*pid, dead);
    ServiceProcess service(*pid);
    ASSERT_EQ(service.pid(), *pid) << "the PID file names no process of this test";
    ExpectOneIdentity(*pid);

    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status) << "the service did not end; it logged: " << Joined(TextsOf(service.pid()));
    EXPECT_TRUE(AwaitText("Done", *pid));
    EXPECT_FALSE(PidFileExists());
}

TEST_F(ServiceTest, StopAndContinueDoNotEndTheWait) {
    SKIP_UNLESS_STOP_SIGNALS_ARRIVE();
    const StartResult start = StartService(installation.executable());
    ASSERT_EQ(start.status, 0) << start.err;
    const std::optional<pid_t> pid = ReadPidFile();
    ASSERT_TRUE(pid);
    ServiceProcess service(*pid);
    ASSERT_TRUE(AwaitText("Successfully started", *pid));

    // SIGSTOP cannot be caught, so the kernel stops the process whatever it handles. Both changes
    // of state are awaited, because kill() may return before they show in /proc.
    ASSERT_TRUE(service.Signal(SIGSTOP));
    ASSERT_TRUE(WaitUntil([&] { return service.State() == 'T'; })) << "the service did not stop";
    ASSERT_TRUE(service.Signal(SIGCONT));
    ASSERT_TRUE(WaitUntil([&] { return service.State() != 'T'; })) << "the service did not continue";
    // Time for a service whose wait was broken by the continue to end; without the pause Running()
    // could be asked too early to notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(service.Running());

    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status) << "the service did not end; it logged: " << Joined(TextsOf(service.pid()));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    ASSERT_TRUE(AwaitText("Done", *pid));
    EXPECT_EQ(TextsOf(*pid),
              (std::vector<std::string>{"Successfully started", "Received signal 15, Exiting...", "Done"}));
}

// SIGHUP, SIGUSR1 and SIGUSR2 reach the wait loop, which logs them and
// waits on; SIGPIPE and SIGALRM are ignored outright. Either way the
// service runs on until a stop signal, and then stops as cleanly as ever.
struct OtherSignalCase {
    const char* name;
    int signal;
    bool logged;
};

void PrintTo(const OtherSignalCase& other, std::ostream* out) { *out << other.name; }

class OtherSignalTest : public ServiceTest, public testing::WithParamInterface<OtherSignalCase> {};

TEST_P(OtherSignalTest, IsIgnoredAndTheServiceStopsCleanlyLater) {
    SKIP_UNLESS_STOP_SIGNALS_ARRIVE();
    const OtherSignalCase& other = GetParam();
    const StartResult start = StartService(installation.executable());
    ASSERT_EQ(start.status, 0) << start.err;
    const std::optional<pid_t> pid = ReadPidFile();
    ASSERT_TRUE(pid);
    ServiceProcess service(*pid);
    ASSERT_TRUE(AwaitText("Successfully started", *pid));

    const std::string warning = "Received signal " + std::to_string(other.signal) + " but did nothing with it.";
    ASSERT_TRUE(service.Signal(other.signal));
    // Waiting for the warning before SIGTERM goes out keeps the two signals apart, so that the
    // order of the log lines is certain.
    if (other.logged) {
        const auto entry = AwaitText(warning, *pid);
        ASSERT_TRUE(entry) << "no warning; the service logged: " << Joined(TextsOf(*pid));
        EXPECT_EQ(entry->priority, kWarning);
    }
    // An ignored signal is gone once kill() returns; one that killed the
    // service would come first, having the lower number.
    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status) << "the service did not end; it logged: " << Joined(TextsOf(service.pid()));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    ASSERT_TRUE(AwaitText("Done", *pid));
    // Four lines for a logged signal, three for an ignored one. Comparing the full list also fails
    // an ignored signal that is logged after all.
    std::vector<std::string> expected{"Successfully started"};
    if (other.logged) expected.push_back(warning);
    expected.insert(expected.end(), {"Received signal 15, Exiting...", "Done"});
    EXPECT_EQ(TextsOf(*pid), expected);
    EXPECT_EQ(installation.RecordedCalls(), (std::vector<std::string>{LoadLine(), "Open", "Close", "Unload"}));
    EXPECT_FALSE(PidFileExists());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, OtherSignalTest,
    testing::Values(OtherSignalCase{"SIGHUP", SIGHUP, true}, OtherSignalCase{"SIGUSR1", SIGUSR1, true},
                    OtherSignalCase{"SIGUSR2", SIGUSR2, true}, OtherSignalCase{"SIGALRM", SIGALRM, false},
                    OtherSignalCase{"SIGPIPE", SIGPIPE, false}),
    [](const testing::TestParamInfo<OtherSignalCase>& info) { return std::string(info.param.name); });

// The service takes SIGUSR1 over even when whoever started it ignored it:
// logged and ignored, as it is otherwise.
TEST_F(ServiceTest, OtherSignalIgnoredByTheStarterIsIgnored) {
    SKIP_UNLESS_STOP_SIGNALS_ARRIVE();
    StartOptions options;
    // StartService first resets signals to their default and then ignores these. An ignored signal
    // stays ignored across exec, so the service begins with SIGUSR1 ignored and has to install its
    // own handler to see it.
    options.ignoredSignals = {SIGUSR1};
    const StartResult start = StartService(installation.executable(), options);
    ASSERT_EQ(start.status, 0) << start.err;
    const std::optional<pid_t> pid = ReadPidFile();
    ASSERT_TRUE(pid);
    ServiceProcess service(*pid);
    ASSERT_TRUE(AwaitText("Successfully started", *pid));

    ASSERT_TRUE(service.Signal(SIGUSR1));
    ASSERT_TRUE(AwaitText("Received signal 10 but did nothing with it.", *pid));
    EXPECT_TRUE(service.Running());

    ASSERT_TRUE(service.Signal(SIGTERM));
    ASSERT_TRUE(service.WaitForExit());
    ASSERT_TRUE(AwaitText("Done", *pid));
    EXPECT_EQ(TextsOf(*pid),
              (std::vector<std::string>{"Successfully started", "Received signal 10 but did nothing with it.",
                                        "Received signal 15, Exiting...", "Done"}));
}

// The service ends here without a stop signal, so the test also runs under ThreadSanitizer.
TEST_F(ServiceTest, SignalsThatCannotBeRegisteredEndTheServiceAfterItsStart) {
    StartOptions options;
    options.environment = {"LD_PRELOAD=" + FixturePath("refuse_sigquit"),
                           // A sanitizer runtime would refuse to come second.
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    const StartResult start = StartService(installation.executable(), options);
    EXPECT_EQ(start.status, 2);
    EXPECT_NE(start.err.find("Daemon returned 2"), std::string::npos) << start.err;

    // The PID comes from the log because the service ends by itself and may have removed its PID
    // file already.
    const auto refused =
        listener.WaitFor([](const SyslogEntry& e) { return StartsWith(e.text, "Could not register signal handlers"); });
    ASSERT_TRUE(refused) << "no system error for the signal handlers";
    ServiceProcess service(refused->pid);
    ASSERT_EQ(service.pid(), refused->pid) << "the entry names no process of this test";
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status) << "the service did not end on its own; it logged: " << Joined(TextsOf(service.pid()));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    // libdaemon's own line about the refused handler may come first.
    std::vector<std::string> texts = TextsOf(service.pid());
    // Needed before the erase: with fewer than three texts, end() - 3 would lie before the
    // beginning.
    ASSERT_GE(texts.size(), 3u);
    // Keeps the last three lines, whatever libdaemon logged before them: of four texts the first
    // goes.
    texts.erase(texts.begin(), texts.end() - 3);
    EXPECT_TRUE(StartsWith(texts[0], "Could not register signal handlers")) << texts[0];
    EXPECT_EQ(texts[1], "Successfully started");
    EXPECT_EQ(texts[2], "Done");
    EXPECT_EQ(EntriesOf(service.pid()).end()[-3].priority, kError);
    ExpectOneIdentity(service.pid());
    EXPECT_EQ(installation.RecordedCalls(), (std::vector<std::string>{LoadLine(), "Open", "Close", "Unload"}));
    EXPECT_FALSE(PidFileExists()) << "the service removes the PID file it created";
}

// The environment that preloads a fixture into the service; a sanitizer
// runtime would refuse to come second, so it is told to let that be.
std::vector<std::string> Preloading(const std::string& fixture) {
    // StartService replaces a variable of the same name, so options already set for the test run
    // have to be carried over. They are joined with a colon: "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    std::string options = sanitizerOptions != nullptr ? std::string(sanitizerOptions) + ":" : "";
    return {"LD_PRELOAD=" + FixturePath(fixture), "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

// The thread layer's fatal path writes to standard error, which the service
// has not: its line must reach the system log as well.
TEST_F(ServiceTest, RefusedThreadEndsTheServiceWithALineInTheSystemLog) {
    StartOptions options;
    options.environment = Preloading("refuse_threads");
    const StartResult start = StartService(installation.executable(), options);
    // The service ends before its verdict.
    EXPECT_EQ(start.status, 255) << start.err;

    const auto fatal = listener.WaitFor([](const SyslogEntry& e) { return StartsWith(e.text, "Internal ["); });
    ASSERT_TRUE(fatal) << "no line of the fatal path in the system log";
    EXPECT_EQ(fatal->text, "Internal [0301]: pthread_create() failed");
    EXPECT_EQ(fatal->priority, kCritical);
    EXPECT_EQ(fatal->identity, "zizuvavizav");
    ServiceProcess service(fatal->pid);
    ASSERT_EQ(service.pid(), fatal->pid) << "the entry names no process of this test";
    const std::optional<int> status = service.WaitForExit();
    ASSERT_TRUE(status);
    // The fatal path leaves by a normal exit with 1, not by a signal. The 255 above is the
    // starter's status.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
}

// libdaemon reopens the system log with options of its own whenever it logs
// (here about the stale PID file); every line of the service's own must
// still go out with LOG_PID | LOG_CONS, so that the console takes it when
// the system logger cannot.
TEST_F(ServiceTest, OwnLinesKeepTheConsoleFallbackAfterLibdaemonLogs) {
    SKIP_UNLESS_STOP_SIGNALS_ARRIVE();
    // A dead PID in the file makes libdaemon log about it, which is what disturbs the log options.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    ForeignPidFile stale(dead);
    const std::string record = installation.folder() + "/syslog-options.log";
    StartOptions options;
    options.environment = Preloading("syslog_options_recorder");
    options.environment.push_back("ZV_TEST_SYSLOG_RECORD=" + record);

    const StartResult start = StartService(installation.executable(), options);
    ASSERT_EQ(start.status, 0) << start.err;
    const std::optional<pid_t> pid = ReadPidFile();
    ASSERT_TRUE(pid);
    ServiceProcess service(*pid);
    ASSERT_TRUE(AwaitText("Successfully started", *pid));
    ASSERT_TRUE(service.Signal(SIGTERM));
    ASSERT_TRUE(service.WaitForExit());
    ASSERT_TRUE(AwaitText("Done", *pid));

    std::vector<std::string> lines;
    std::ifstream file(record);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // LOG_PID is 1 and LOG_CONS is 2, so a line recorded with the right options starts with 3, as
    // in "3 Done".
    const int consoleFallback = LOG_PID | LOG_CONS;
    bool libdaemonLogged = false;
    std::vector<std::string> own;
    for (const std::string& line : lines) {
        // A record line is the options as a number, a space and the text. With no space, space + 1
        // wraps round to 0 and the whole line counts as text.
        const size_t space = line.find(' ');
        const std::string text = line.substr(space + 1);
        // libdaemon's own line is left out of both checks, since its options are its own. Any
        // other line counts as the service's and has to pass them.
        if (StartsWith(text, "Process " + std::to_string(dead) + " died")) {
            libdaemonLogged = true;
            continue;
        }
        own.push_back(text);
        EXPECT_EQ(std::atoi(line.substr(0, space).c_str()), consoleFallback) << line;
    }
    // If libdaemon had not logged, the options would not have been disturbed and the checks above
    // would prove nothing.
    EXPECT_TRUE(libdaemonLogged) << "libdaemon said nothing about the stale PID file:" << Joined(lines);
    EXPECT_EQ(own, (std::vector<std::string>{"Successfully started", "Received signal 15, Exiting...", "Done"}));
}

}  // namespace
