// The installed systemd unit: a forking service that names the installed
// executable and the PID file the core writes, confined, and accepted by
// systemd's own checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "sdk/installed_copy.h"
#include "sdk_build_settings.h"

namespace {

std::string UnitPath(const InstalledCopy& copy) { return copy.prefix() + "/lib/systemd/system/zizuvavizav.service"; }

std::string UnitText(const InstalledCopy& copy) {
    std::ifstream file(UnitPath(copy));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST(ServiceUnit, NamesTheInstalledExecutableAndPassesSystemdVerification) {
    InstalledCopy copy;
    ASSERT_EQ(copy.install().status, 0) << copy.install().err;
    const std::string text = UnitText(copy);
    ASSERT_FALSE(text.empty()) << UnitPath(copy);
    const std::vector<std::string> expected = {"Type=forking", "ExecStart=" + copy.executable(),
                                               "PIDFile=/run/zizuvavizav.pid", "Restart=on-failure"};
    for (const std::string& line : expected) EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;

    // libdaemon writes /var/run/zizuvavizav.pid: the very file the unit
    // names, /var/run being a link to /run.
    std::error_code error;
    EXPECT_EQ(std::filesystem::weakly_canonical("/var/run/zizuvavizav.pid", error).string(), "/run/zizuvavizav.pid");

    if (*sdk_build::kSystemdAnalyze == '\0') GTEST_SKIP() << "systemd-analyze is not installed: unit not verified";
    // The unit's Documentation= names the man page, which verify looks up
    // in the copy (when this build made it).
    const std::string manFolder = copy.prefix() + "/share/man";
    ProcessOptions options;
    options.environment = {"MANPATH=" + manFolder};
    std::vector<std::string> verify = {sdk_build::kSystemdAnalyze, "verify", UnitPath(copy)};
    if (!std::filesystem::exists(manFolder + "/man8/zizuvavizav.8")) verify.insert(verify.begin() + 2, "--man=no");
    const ProcessResult verified = RunProcess(verify, options);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out + verified.err, "") << "no warnings either";
}

// systemd's exposure score for the unit as installed (10 is unconfined;
// without confinement it was 9.6): the confinement block must stay.
TEST(ServiceUnit, IsConfined) {
    if (*sdk_build::kSystemdAnalyze == '\0') GTEST_SKIP() << "systemd-analyze is not installed";
    InstalledCopy copy;
    ASSERT_EQ(copy.install().status, 0) << copy.install().err;
    const ProcessResult rated =
        RunProcess({sdk_build::kSystemdAnalyze, "security", "--offline=true", "--no-pager", UnitPath(copy)});
    std::smatch match;
    const std::regex overall("Overall exposure level for zizuvavizav.service: ([0-9]+\\.[0-9])");
    ASSERT_TRUE(std::regex_search(rated.out, match, overall)) << rated.out << rated.err;
    EXPECT_LE(std::stod(match[1]), 2.5) << rated.out;

    // Networking stays: plugins connect to brokers and serve the loopback.
    const std::string text = UnitText(copy);
    EXPECT_NE(text.find("\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"), std::string::npos);
    EXPECT_EQ(text.find("PrivateNetwork=yes"), std::string::npos);
}
