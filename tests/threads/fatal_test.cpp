// The fatal path, shown in child processes: the internal error line on
// standard error and the end of the process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "threads/fatal.h"
#include "threads/thread.h"

namespace {

class Idle : public threads::thread {
public:
    Idle() : threads::thread(false) {}
    ~Idle() override { waitfor(); }

protected:
    void execute() override {}
};

// Limits the address space to what the process already uses plus a little:
// small allocations still succeed, a new thread's stack does not fit.
void LeaveNoRoomForAThreadStack() {
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(90);
    std::fclose(statm);
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + 512 * 1024;
    const rlimit tight{limit, limit};
    if (setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(91);
}

class FatalPath : public testing::Test {
protected:
    // Each child is a fresh run of this program: forking a process that
    // may have threads of earlier tests is not safe.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalPath, WritesTheInternalErrorLineAndEndsTheProcess) {
    EXPECT_EXIT(threads::fatal(0x2a, "out of threads"), testing::ExitedWithCode(1),
                "^\nInternal \\[002a\\]: out of threads\n$");
    EXPECT_EXIT(threads::fatal(0xbeef, "x"), testing::ExitedWithCode(1), "^\nInternal \\[beef\\]: x\n$");
}

TEST_F(FatalPath, ARefusedThreadEndsTheProcess) {
#ifdef ZV_SANITIZED
    GTEST_SKIP() << "sanitizer run-times reserve vast address ranges, so an address-space limit "
                    "cannot single out a thread's stack here";
#else
    char line[96];
    std::snprintf(line, sizeof line, "^\nInternal \\[%04x\\]: pthread_create\\(\\) failed\n$",
                  threads::kFatalThreadCreate);
    EXPECT_EXIT(
        {
            LeaveNoRoomForAThreadStack();
            Idle idle;
            idle.start();
            idle.waitfor();
            std::_Exit(0);  // the thread ran after all: not what is shown here
        },
        testing::ExitedWithCode(1), std::string(line));
#endif
}

}  // namespace
