// The system-log target, read back from the log socket itself.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "shell/log_syslog.h"
#include "support/syslog_listener.h"

namespace {

// LOG_DAEMON is facility 3: priorities on the wire are 24 + severity.
constexpr int Daemon(int severity) { return LOG_DAEMON | severity; }

// Installs a target for the test's lifetime; the previous one comes back.
class ActiveTarget {
public:
    // previous_ takes what SetActiveTarget() returns, the target that was active before.
    explicit ActiveTarget(wxLog* target) : target_(target), previous_(wxLog::SetActiveTarget(target)) {}
    ~ActiveTarget() {
        // The order matters: the previous target is active again before this one is deleted, so
        // logging never reaches a dead object.
        wxLog::SetActiveTarget(previous_);
        delete target_;
    }
    ActiveTarget(const ActiveTarget&) = delete;
    ActiveTarget& operator=(const ActiveTarget&) = delete;

private:
    wxLog* target_;
    wxLog* previous_;
};

// The count also takes in "." and ".." and the descriptor opendir() itself uses. These are the
// same in each call, so only the difference between two counts means anything.
int OpenDescriptors() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr) ++count;
        closedir(folder);
    }
    return count;
}

class SyslogTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running.
        if (!listener.available()) GTEST_SKIP() << "no log socket of the test's own: " << listener.reason();
    }

    // The framework makes a new fixture for each test, so every test binds the socket afresh and
    // starts with no entries.
    SyslogListener listener;
};

TEST_F(SyslogTest, ErrorGoesOutUnderTheDaemonFacilityWithIdentityAndProcessId) {
    ActiveTarget target(new wxLogSyslog("zizuvavizav"));
    wxLogError("%s", "disk full");
    const auto entry = listener.WaitForText("disk full");
    ASSERT_TRUE(entry) << "no entry arrived";
    EXPECT_EQ(entry->priority, Daemon(LOG_ERR));
    // 24 + 3 as a plain number, a check that does not lean on the same constants as the line
    // above.
    EXPECT_EQ(entry->priority, 27);
    EXPECT_EQ(entry->identity, "zizuvavizav");
    EXPECT_EQ(entry->pid, getpid());
    // Looks at the datagram itself, so the check does not rest on how ParseSyslogEntry() splits
    // it.
    EXPECT_NE(entry->raw.find("zizuvavizav[" + std::to_string(getpid()) + "]: disk full"), std::string::npos)
        << entry->raw;
}

TEST_F(SyslogTest, TextArrivesBareAndUnformatted) {
    ActiveTarget target(new wxLogSyslog("zizuvavizav"));
    // Were the text used as the format, syslog would read two arguments
    // that are not there.
    wxLogMessage("%s", "rate %d %s per second");
    // Matches by process ID rather than text, so a garbled text fails in the comparison below,
    // where it is shown, and not as a time-out.
    const auto entry = listener.WaitFor([](const SyslogEntry& e) { return e.pid == getpid(); });
    ASSERT_TRUE(entry) << "no entry arrived";
    // Neither a time stamp nor a level word in front: the text is all.
    EXPECT_EQ(entry->text, "rate %d %s per second");
    // 24 + 6, LOG_INFO.
    EXPECT_EQ(entry->priority, 30);
}

TEST_F(SyslogTest, SystemErrorKeepsTheErrorTextTheFrameworkAppends) {
    ActiveTarget target(new wxLogSyslog("zizuvavizav"));
    // Set right before the call, since wxLogSysError() takes the error from errno and other calls
    // in between could change it.
    errno = EACCES;
    wxLogSysError("Could not create PID file");
    const auto entry = listener.WaitFor([](const SyslogEntry& e) { return e.pid == getpid(); });
    ASSERT_TRUE(entry) << "no entry arrived";
    EXPECT_EQ(entry->priority, Daemon(LOG_ERR));
    // rfind() from position 0 finds the text only at the very start, so this tests for a prefix;
    // the system's wording may follow it.
    EXPECT_EQ(entry->text.rfind("Could not create PID file", 0), 0u) << entry->text;
    EXPECT_NE(entry->text.find(std::strerror(EACCES)), std::string::npos) << entry->text;
}

struct LevelCase {
    const char* name;
    wxLogLevel level;
    int severity;
};

// Lets the framework show a failing row by its name instead of its bytes.
void PrintTo(const LevelCase& row, std::ostream* out) { *out << row.name; }

// Inherits SetUp() and the listener, so each level is skipped too when there is no socket.
class SyslogLevelTest : public SyslogTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(SyslogLevelTest, LevelBecomesItsPriority) {
    ActiveTarget target(new wxLogSyslog("zizuvavizav"));
    // The level's name makes the text differ from row to row, and WaitForText() compares the whole
    // text.
    const std::string text = std::string("at level ") + GetParam().name;
    wxLogGeneric(GetParam().level, "%s", text);
    const auto entry = listener.WaitForText(text);
    ASSERT_TRUE(entry) << "no entry arrived";
    EXPECT_EQ(entry->priority, Daemon(GetParam().severity));
}

// wxLOG_FatalError cannot be logged: the framework aborts the process
// before any target sees it.
INSTANTIATE_TEST_SUITE_P(
    Levels, SyslogLevelTest,
    testing::Values(LevelCase{"Error", wxLOG_Error, LOG_ERR}, LevelCase{"Warning", wxLOG_Warning, LOG_WARNING},
                    LevelCase{"Message", wxLOG_Message, LOG_INFO}, LevelCase{"Status", wxLOG_Status, LOG_NOTICE},
                    LevelCase{"Info", wxLOG_Info, LOG_INFO}, LevelCase{"Debug", wxLOG_Debug, LOG_DEBUG},
                    LevelCase{"Trace", wxLOG_Trace, LOG_DEBUG}, LevelCase{"UserLevel100", 100, LOG_INFO}),
    [](const testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// Asks the mapping directly, with no listener, so it runs on machines where the socket tests are
// skipped.
TEST(SyslogPriority, FatalErrorIsCritical) { EXPECT_EQ(wxLogSyslog::PriorityOf(wxLOG_FatalError), LOG_CRIT); }

// Plain text without a level, as DoLogText receives it.
class PlainTextTarget : public wxLogSyslog {
public:
    using wxLogSyslog::wxLogSyslog;
    // Calls DoLogText() from inside a derived class, so that the test can reach it without going
    // through a log level.
    void WritePlainText(const wxString& text) { DoLogText(text); }
};

TEST_F(SyslogTest, PlainTextIsAMessage) {
    // The typed pointer is kept for the call below; ActiveTarget owns the object and deletes it.
    auto* plain = new PlainTextTarget("zizuvavizav");
    ActiveTarget target(plain);
    plain->WritePlainText("plain text");
    const auto entry = listener.WaitForText("plain text");
    ASSERT_TRUE(entry) << "no entry arrived";
    EXPECT_EQ(entry->priority, Daemon(LOG_INFO));
}

// Each block has its own target, so the first is destroyed before the second is installed.
TEST_F(SyslogTest, IdentityDefaultsToUnknownAndNullGivesEmpty) {
    {
        ActiveTarget target(new wxLogSyslog());
        wxLogMessage("%s", "from the default identity");
        const auto entry = listener.WaitForText("from the default identity");
        ASSERT_TRUE(entry) << "no entry arrived";
        EXPECT_EQ(entry->identity, "UNKNOWN");
        EXPECT_EQ(entry->pid, getpid());
    }
    {
        ActiveTarget target(new wxLogSyslog(nullptr));
        wxLogMessage("%s", "from the empty identity");
        const auto entry = listener.WaitForText("from the empty identity");
        ASSERT_TRUE(entry) << "no entry arrived";
        // The entry's tag is then just "[pid]: ". The parser accepts a bracket right at the start
        // of the tag and returns an empty identity.
        EXPECT_EQ(entry->identity, "");
        EXPECT_EQ(entry->pid, getpid());
    }
}

TEST_F(SyslogTest, DestroyingTheTargetClosesTheConnection) {
    // Counted while the listener's own socket is already open, so that one cancels out.
    const int before = OpenDescriptors();
    {
        ActiveTarget target(new wxLogSyslog("zizuvavizav"));
        wxLogMessage("%s", "connect");
        // Waiting for the entry makes sure that the target has sent something before the
        // descriptors are counted.
        ASSERT_TRUE(listener.WaitForText("connect"));
        EXPECT_EQ(OpenDescriptors(), before + 1) << "the entry went out over a socket of its own";
    }
    // The block's end has deleted the target, and its one extra descriptor must be gone with it.
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
