// The Debian packages scripts/build-packages.sh made from this tree, found
// in the folder ZV_PACKAGE_DIR names (the CI stage "package" sets it; the
// cases skip without it): their control fields, the split between the core
// and the SDK, and the runtime package's contents run in the foreground,
// as shipped and with an example enabled the way an operator does it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "sdk/installed_copy.h"
#include "sdk_build_settings.h"
#include "support/scratch_folder.h"

namespace {

std::string Architecture() { return sdk_build::kPointerBytes == 4 ? "i386" : "amd64"; }

// The package file "<name>_<version>_<architecture>.deb" in ZV_PACKAGE_DIR.
std::string PackageFile(const std::string& name, const std::string& architecture) {
    const char* folder = getenv("ZV_PACKAGE_DIR");
    return std::string(folder) + "/" + name + "_" + sdk_build::kProjectVersion + "_" + architecture + ".deb";
}

class DebianPackage : public ::testing::Test {
protected:
    void SetUp() override {
        if (getenv("ZV_PACKAGE_DIR") == nullptr)
            GTEST_SKIP() << "ZV_PACKAGE_DIR is not set: no packages to check (scripts/build-packages.sh makes them)";
        if (*sdk_build::kDpkgDeb == '\0') GTEST_SKIP() << "dpkg-deb is not installed";
        runtime_ = PackageFile("zizuvavizav", Architecture());
        sdk_ = PackageFile("zizuvavizav-dev", "all");
        ASSERT_TRUE(std::filesystem::is_regular_file(runtime_)) << runtime_;
        ASSERT_TRUE(std::filesystem::is_regular_file(sdk_)) << sdk_;
    }

    // The package unpacked into root.
    static void Unpack(const std::string& package, const std::string& root) {
        const ProcessResult extracted = RunProcess({sdk_build::kDpkgDeb, "-x", package, root});
        ASSERT_EQ(extracted.status, 0) << extracted.err;
    }

    static std::string Fields(const std::string& package) {
        const ProcessResult fields =
            RunProcess({sdk_build::kDpkgDeb, "--field", package, "Package", "Version", "Architecture", "Depends"});
        EXPECT_EQ(fields.status, 0) << fields.err;
        return fields.out;
    }

    std::string runtime_;
    std::string sdk_;
};

// Every file and link under root, as paths relative to it.
std::set<std::string> FilesUnder(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (!entry.is_directory() || entry.is_symlink())
            files.insert(std::filesystem::relative(entry.path(), root).string());
    return files;
}

std::string Joined(const std::set<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    return list;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST_F(DebianPackage, DeclaresItsRuntimeDependenciesAndItsContentsRun) {
    const std::string fields = Fields(runtime_);
    EXPECT_NE(fields.find("Package: zizuvavizav\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Version: " + std::string(sdk_build::kProjectVersion) + "\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Architecture: " + Architecture()), std::string::npos) << fields;
    // From the libraries the executable links, not from a list.
    for (const char* dependency : {"libwxbase3.2-1", "libdaemon0", "libtinyxml2.6.2v5", "libc6"})
        EXPECT_NE(fields.find(dependency), std::string::npos) << dependency << " in " << fields;

    ScratchFolder scratch;
    const std::string root = scratch.path() + "/root";
    Unpack(runtime_, root);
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

    // The unit where Debian 12's service manager and its helpers look.
    const std::string unit = FileText(root + "/lib/systemd/system/zizuvavizav.service");
    EXPECT_NE(unit.find("\nExecStart=/usr/lib/zizuvavizav/zizuvavizav\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nPIDFile=/run/zizuvavizav.pid\n"), std::string::npos) << unit;
}

// The core, its plugins, unit and man page in one package, the SDK in the
// other, each with its own copyright file and changelog.
TEST_F(DebianPackage, SplitsTheCoreFromTheSdk) {
    const std::string sdkFields = Fields(sdk_);
    EXPECT_NE(sdkFields.find("Package: zizuvavizav-dev\n"), std::string::npos) << sdkFields;
    EXPECT_NE(sdkFields.find("Architecture: all\n"), std::string::npos) << sdkFields;

    ScratchFolder scratch;
    Unpack(runtime_, scratch.path() + "/runtime");
    Unpack(sdk_, scratch.path() + "/sdk");
    const std::set<std::string> runtime = FilesUnder(scratch.path() + "/runtime");
    const std::set<std::string> sdk = FilesUnder(scratch.path() + "/sdk");

    for (const char* file : {"usr/lib/zizuvavizav/zizuvavizav", "usr/lib/zizuvavizav/examples/bus_monitor.so",
                             "lib/systemd/system/zizuvavizav.service", "usr/share/man/man8/zizuvavizav.8.gz",
                             "usr/share/doc/zizuvavizav/copyright", "usr/share/doc/zizuvavizav/changelog.gz"})
        EXPECT_EQ(runtime.count(file), 1u) << file << " in the core's package:\n" << Joined(runtime);
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() + "/runtime/usr/lib/zizuvavizav/plugins"));

    for (const char* file :
         {"usr/include/zizuvavizav_plugin.h", "usr/share/pkgconfig/zizuvavizav-plugin.pc",
          "usr/share/cmake/zizuvavizav/zizuvavizavConfig.cmake",
          "usr/share/cmake/zizuvavizav/zizuvavizavConfigVersion.cmake",
          "usr/share/cmake/zizuvavizav/zizuvavizavTargets.cmake", "usr/share/zizuvavizav/zizuvavizav_plugin.map",
          "usr/share/doc/zizuvavizav-dev/examples/out_of_tree_plugin/CMakeLists.txt",
          "usr/share/doc/zizuvavizav-dev/examples/out_of_tree_plugin/hello.c",
          "usr/share/doc/zizuvavizav-dev/copyright", "usr/share/doc/zizuvavizav-dev/changelog.gz"})
        EXPECT_EQ(sdk.count(file), 1u) << file << " in the SDK's package:\n" << Joined(sdk);

    for (const std::string& file : runtime)
        EXPECT_FALSE(StartsWith(file, "usr/include/") || StartsWith(file, "usr/share/cmake/") ||
                     StartsWith(file, "usr/share/pkgconfig/"))
            << file << " belongs in the SDK's package";
    for (const std::string& file : sdk)
        EXPECT_FALSE(StartsWith(file, "usr/lib/") || StartsWith(file, "lib/") || StartsWith(file, "etc/"))
            << file << " belongs in the core's package";
}

// What `cmake --install` of this build tree makes is all in the packages:
// a plugin the package build left out (its library missing there, say)
// shows here. The package build puts the unit under /lib and the plugins'
// configuration under /etc, and compresses documentation.
TEST_F(DebianPackage, CarryEverythingTheInstallMakes) {
    ScratchFolder scratch;
    ProcessOptions install;
    install.timeoutMs = 90000;
    install.environment = {"DESTDIR=" + scratch.path() + "/installed"};
    const ProcessResult installed =
        RunProcess({sdk_build::kCMake, "--install", sdk_build::kBuildDir, "--prefix", "/usr"}, install);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    std::set<std::string> expected;
    for (std::string file : FilesUnder(scratch.path() + "/installed")) {
        if (StartsWith(file, "usr/etc/")) file.erase(0, 4);
        if (StartsWith(file, "usr/lib/systemd/")) file.erase(0, 4);
        expected.insert(file);
    }

    Unpack(runtime_, scratch.path() + "/packaged");
    Unpack(sdk_, scratch.path() + "/packaged");
    std::set<std::string> packaged;
    for (std::string file : FilesUnder(scratch.path() + "/packaged")) {
        if (file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0 &&
            expected.count(file.substr(0, file.size() - 3)))
            file.resize(file.size() - 3);
        const bool packageDocument =
            (StartsWith(file, "usr/share/doc/zizuvavizav/") || StartsWith(file, "usr/share/doc/zizuvavizav-dev/")) &&
            (file.find("/copyright") != std::string::npos || file.find("/changelog.gz") != std::string::npos) &&
            file.find("/examples/") == std::string::npos;
        if (!packageDocument) packaged.insert(file);
    }
    EXPECT_EQ(Joined(packaged), Joined(expected));
}
