// The built executable in the foreground with the bundled plugins, under
// valgrind's memcheck, for a few beats of the heartbeat: a request, its
// answer, a kept payload and its release. No block may be definitely lost
// and memcheck may report no error (memcheck.supp names the library
// reports it leaves out).
#include <gtest/gtest.h>

#include <string>

#include "support/subprocess.h"

namespace {

bool ValgrindInstalled() {
    const ProcessResult probe = RunProcess({"valgrind", "--version"});
    return probe.status == 0 && probe.out.rfind("valgrind-", 0) == 0;
}

}  // namespace

TEST(ForegroundMemcheck, TheCoreWithTheBundledPluginsLeaksNothing) {
#ifdef ZV_SANITIZED
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
    if (kSanitized) GTEST_SKIP() << "a sanitizer runtime and memcheck cannot share a process";
    if (!ValgrindInstalled()) GTEST_SKIP() << "valgrind is not installed (scripts/setup.sh installs it)";

    ProcessOptions options;
    // Beat 3 brings the request; memcheck makes everything slower.
    options.closeInputOnceOutputHas = {"text=\"beat 3\"", "handle=0x42454154 flags=CLASS_0 address=0x01000004",
                                       "text=\"released 0x"};
    options.inputDelayMs = 60000;
    options.timeoutMs = 100000;
    constexpr int kMemcheckError = 99;
    const ProcessResult run = RunProcess({"valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite",
                                          "--error-exitcode=" + std::to_string(kMemcheckError),
                                          "--suppressions=" ZV_MEMCHECK_SUPPRESSIONS, ZV_EXECUTABLE, "-d"},
                                         options);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("stopping the core..."), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("definitely lost: "), std::string::npos) << run.err;
}
