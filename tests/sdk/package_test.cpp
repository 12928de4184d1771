// The Debian package made by CPack from this build: its control fields,
// and its contents unpacked and run in the foreground, as shipped and
// with an example enabled the way an operator does it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/installed_copy.h"
#include "sdk/scratch_folder.h"
#include "sdk_build_settings.h"

namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

TEST(DebianPackage, DeclaresItsRuntimeDependenciesAndItsContentsRun) {
    if (*sdk_build::kDpkgDeb == '\0') GTEST_SKIP() << "dpkg-deb is not installed";
    ScratchFolder scratch;
    const std::string work = scratch.path();
    ProcessOptions slow;
    slow.timeoutMs = 100000;
    const ProcessResult packed = RunProcess({sdk_build::kCPack, "-G", "DEB", "--config",
                                             std::string(sdk_build::kBuildDir) + "/CPackConfig.cmake", "-B", work},
                                            slow);
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    std::string package;
    for (const auto& entry : std::filesystem::directory_iterator(work))
        if (entry.path().extension() == ".deb") package = entry.path().string();
    ASSERT_FALSE(package.empty()) << packed.out;

    const ProcessResult fields =
        RunProcess({sdk_build::kDpkgDeb, "--field", package, "Package", "Architecture", "Depends"});
    ASSERT_EQ(fields.status, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: zizuvavizav\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find(std::string("Architecture: ") + (sdk_build::kPointerBytes == 4 ? "i386" : "amd64")),
              std::string::npos)
        << fields.out;
    for (const char* dependency : {"libwxbase3.2-1", "libdaemon0", "libtinyxml2.6.2v5"})
        EXPECT_NE(fields.out.find(dependency), std::string::npos) << dependency << " in " << fields.out;

    const std::string root = work + "/root";
    const ProcessResult extracted = RunProcess({sdk_build::kDpkgDeb, "-x", package, root});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    const std::string core = root + "/usr/lib/zizuvavizav";

    // As shipped: no plugin enabled, only the start texts.
    const ProcessResult bare = RunCoreOnce(core + "/zizuvavizav");
    ASSERT_FALSE(bare.timedOut);
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.out, "starting the core...\n\npress any key to stop the core\n\n\nstopping the core...\n\n");

    // Enabled by a link from plugins/ to the shipped example.
    std::filesystem::create_symlink("../examples/bus_monitor.so", core + "/plugins/bus_monitor.so");
    const ProcessResult watched = RunCoreOnce(core + "/zizuvavizav");
    ASSERT_FALSE(watched.timedOut);
    EXPECT_EQ(watched.status, 0) << watched.err;
    EXPECT_NE(watched.out.find("monitor: IOCTL 2 flags=NOTIFY_OTHERS"), std::string::npos) << watched.out;
    EXPECT_NE(watched.out.find("Filename=\\\"bus_monitor.so\\\""), std::string::npos) << watched.out;

    std::ifstream unit(root + "/usr/lib/systemd/system/zizuvavizav.service");
    std::stringstream unitText;
    unitText << unit.rdbuf();
    EXPECT_NE(unitText.str().find("\nExecStart=/usr/lib/zizuvavizav/zizuvavizav\n"), std::string::npos)
        << Trimmed(unitText.str());
}
