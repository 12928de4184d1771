// The installed systemd unit: a forking service that names the installed
// executable and libdaemon's PID file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "sdk/installed_copy.h"
#include "sdk_build_settings.h"

TEST(ServiceUnit, NamesTheInstalledExecutableAndPassesSystemdVerification) {
    InstalledCopy copy;
    ASSERT_EQ(copy.install().status, 0) << copy.install().err;
    const std::string unit = copy.prefix() + "/lib/systemd/system/zizuvavizav.service";
    std::ifstream file(unit);
    ASSERT_TRUE(file.good()) << unit;
    std::stringstream text;
    text << file.rdbuf();
    const std::vector<std::string> expected = {"Type=forking", "ExecStart=" + copy.executable(),
                                               "PIDFile=/var/run/zizuvavizav.pid", "Restart=on-failure"};
    for (const std::string& line : expected) EXPECT_NE(text.str().find("\n" + line + "\n"), std::string::npos) << line;

    if (*sdk_build::kSystemdAnalyze == '\0') GTEST_SKIP() << "systemd-analyze is not installed: unit not verified";
    const ProcessResult verified = RunProcess({sdk_build::kSystemdAnalyze, "verify", unit});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out + verified.err, "") << "no warnings either";
}
