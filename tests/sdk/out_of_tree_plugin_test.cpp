// The out-of-tree example plugin, built against an installed copy of the
// SDK as an author would, with CMake and with pkg-config, then loaded and
// called by the installed core.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sdk/installed_copy.h"
#include "sdk_build_settings.h"

namespace {

std::string ExampleProject() { return std::string(sdk_build::kSourceDir) + "/examples/out_of_tree_plugin"; }

// Puts the built plugin into the installed core's plugins folder, runs the
// core once and expects the plugin's greetings.
void ExpectLoadedAndCalled(const InstalledCopy& copy, const std::string& plugin) {
    ASSERT_TRUE(std::filesystem::is_regular_file(plugin)) << plugin;
    std::filesystem::copy_file(plugin, copy.pluginFolder() + "/hello.so");
    const ProcessResult run = RunCoreOnce(copy.executable());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string bits = std::to_string(8 * sdk_build::kPointerBytes);
    EXPECT_NE(run.out.find("hello: loaded into a " + bits + "-bit core\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("hello: the module status document has "), std::string::npos) << run.out << run.err;
}

}  // namespace

TEST(OutOfTreePlugin, BuiltWithTheCMakePackageIsLoadedAndCalled) {
    InstalledCopy copy;
    ASSERT_EQ(copy.install().status, 0) << copy.install().err;
    const std::string build = copy.scratch() + "/build";

    std::vector<std::string> configure = {sdk_build::kCMake,
                                          "-S",
                                          ExampleProject(),
                                          "-B",
                                          build,
                                          "-G",
                                          sdk_build::kGenerator,
                                          "-DCMAKE_PREFIX_PATH=" + copy.prefix(),
                                          "-DCMAKE_C_COMPILER=" + std::string(sdk_build::kCCompiler),
                                          "-DCMAKE_C_FLAGS=" + std::string(sdk_build::kCFlags),
                                          "-DCMAKE_MODULE_LINKER_FLAGS=" + std::string(sdk_build::kModuleLinkerFlags)};
    if (*sdk_build::kToolchainFile != '\0')
        configure.push_back("-DCMAKE_TOOLCHAIN_FILE=" + std::string(sdk_build::kToolchainFile));
    ProcessOptions options;
    options.timeoutMs = 90000;
    const ProcessResult configured = RunProcess(configure, options);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const ProcessResult built = RunProcess({sdk_build::kCMake, "--build", build}, options);
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    ExpectLoadedAndCalled(copy, build + "/hello.so");
}

TEST(OutOfTreePlugin, BuiltWithPkgConfigIsLoadedAndCalled) {
    if (*sdk_build::kMake == '\0') GTEST_SKIP() << "make is not installed";
    InstalledCopy copy;
    ASSERT_EQ(copy.install().status, 0) << copy.install().err;
    const std::string project = copy.scratch() + "/hello";
    std::filesystem::copy(ExampleProject(), project, std::filesystem::copy_options::recursive);

    ProcessOptions options;
    options.timeoutMs = 90000;
    options.environment = {"PKG_CONFIG_PATH=" + copy.prefix() + "/share/pkgconfig"};
    const ProcessResult built = RunProcess({sdk_build::kMake, "-C", project, "CC=" + std::string(sdk_build::kCCompiler),
                                            "CFLAGS=-O2 -Wall -Wextra -Werror " + std::string(sdk_build::kCFlags),
                                            "LDFLAGS=" + std::string(sdk_build::kModuleLinkerFlags)},
                                           options);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    // The include path came from the installed .pc file, not from elsewhere.
    EXPECT_NE(built.out.find("-I" + copy.prefix() + "/share/pkgconfig/../../include"), std::string::npos) << built.out;

    ExpectLoadedAndCalled(copy, project + "/hello.so");
}
