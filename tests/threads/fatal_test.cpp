// The fatal path, shown in child processes: the internal error line on
// standard error and the end of the process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "threads/fatal.h"
#include "threads/thread.h"

namespace {

class Idle : public zv::threads::thread {
public:
    Idle() : zv::threads::thread(false) {}
    ~Idle() override { waitfor(); }

protected:
    void execute() override {}
};

// Leaves the process's user no room for one more thread: a limit of one
// process, which the user already has. The limit binds only users without
// privileges, so root first becomes "nobody".
void LeaveNoRoomForAThread() {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(91);
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(92);
}

class FatalPath : public testing::Test {
protected:
    // Each child is a fresh run of this program: forking a process that
    // may have threads of earlier tests is not safe.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalPath, WritesTheInternalErrorLineAndEndsTheProcess) {
    EXPECT_EXIT(zv::threads::fatal(0x2a, "out of threads"), testing::ExitedWithCode(1),
                "^\nInternal \\[002a\\]: out of threads\n$");
    EXPECT_EXIT(zv::threads::fatal(0xbeef, "x"), testing::ExitedWithCode(1), "^\nInternal \\[beef\\]: x\n$");
}

TEST_F(FatalPath, ARefusedThreadEndsTheProcess) {
    char line[96];
    std::snprintf(line, sizeof line, "^\nInternal \\[%04x\\]: pthread_create\\(\\) failed\n$",
                  zv::threads::kFatalThreadCreate);
    EXPECT_EXIT(
        {
            LeaveNoRoomForAThread();
            Idle idle;
            idle.start();
            idle.waitfor();
            std::_Exit(0);  // the thread ran after all: not what is shown here
        },
        testing::ExitedWithCode(1), std::string(line));
}

}  // namespace
