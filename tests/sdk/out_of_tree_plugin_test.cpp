// The out-of-tree example plugin, built against an installed copy of the
// SDK as an author would, with CMake and with pkg-config, then loaded and
// called by the installed core; and what the SDK's plugin helper and its
// package files promise: only the entry points exported, no "lib" prefix,
// and the installed core's plugins folder named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/installed_copy.h"
#include "sdk_build_settings.h"

namespace {

std::string SourceProject(const std::string& relative) { return std::string(sdk_build::kSourceDir) + "/" + relative; }

std::string ExampleProject() { return SourceProject("examples/out_of_tree_plugin"); }

// Configures and builds the CMake project at source against the copy, in
// build, with this build's compiler and flags. Returns the configure output.
std::string BuildWithCMakePackage(const InstalledCopy& copy, const std::string& source, const std::string& build) {
    std::vector<std::string> configure = {sdk_build::kCMake,
                                          "-S",
                                          source,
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
    EXPECT_EQ(configured.status, 0) << configured.out << configured.err;
    const ProcessResult built = RunProcess({sdk_build::kCMake, "--build", build}, options);
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    return configured.out;
}

// The names of the symbols a shared object defines and exports, sorted
// and separated by spaces.
std::string ExportedSymbols(const std::string& object) {
    const ProcessResult listed = RunProcess({sdk_build::kNm, "-D", "--defined-only", "--format=posix", object});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    std::string name;
    std::string rest;
    while (lines >> name && std::getline(lines, rest)) names.push_back(name);
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& each : names) list += (list.empty() ? "" : " ") + each;
    return list;
}

// Puts the built plugin into the installed core's plugins folder, runs the
// core once and expects the plugin's greetings.
void ExpectLoadedAndCalled(const InstalledCopy& copy, const std::string& plugin) {
    ASSERT_TRUE(std::filesystem::is_regular_file(plugin)) << plugin;
    EXPECT_EQ(ExportedSymbols(plugin), "IOCTL Load") << "the example's entry points, nothing else";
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
    BuildWithCMakePackage(copy, ExampleProject(), build);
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
    // The include path and the version script came from the installed .pc
    // file, not from elsewhere.
    const std::string pcPrefix = copy.prefix() + "/share/pkgconfig/../..";
    EXPECT_NE(built.out.find("-I" + pcPrefix + "/include"), std::string::npos) << built.out;
    EXPECT_NE(built.out.find("-Wl,--version-script=" + pcPrefix + "/share/zizuvavizav/zizuvavizav_plugin.map"),
              std::string::npos)
        << built.out;

    ExpectLoadedAndCalled(copy, project + "/hello.so");
}

// A plugin with a static library that exports a function, and a function
// of its own marked for export: the helper's version script keeps both
// local, and names the file without the "lib" prefix.
TEST(SdkPluginHelper, ExportsTheEntryPointsAloneAndNamesThePluginsFolder) {
    InstalledCopy copy;
    ASSERT_EQ(copy.install().status, 0) << copy.install().err;
    const std::string build = copy.scratch() + "/build";
    const std::string configured = BuildWithCMakePackage(copy, SourceProject("tests/sdk/leaky_plugin"), build);

    const std::string plugin = build + "/leaky.so";
    ASSERT_TRUE(std::filesystem::is_regular_file(plugin)) << "built as leaky.so";
    EXPECT_EQ(ExportedSymbols(plugin), "Close IOCTL Load Open Read Seek Unload Write");

    EXPECT_NE(configured.find("zizuvavizav plugin folder: " + copy.pluginFolder() + "\n"), std::string::npos)
        << configured;
}

TEST(SdkPluginHelper, PkgConfigNamesThePluginsFolderAndTheVersionScript) {
    InstalledCopy copy;
    ASSERT_EQ(copy.install().status, 0) << copy.install().err;
    ProcessOptions options;
    options.environment = {"PKG_CONFIG_PATH=" + copy.prefix() + "/share/pkgconfig"};
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"plugindir", copy.pluginFolder()},
        {"versionscript", copy.prefix() + "/share/zizuvavizav/zizuvavizav_plugin.map"}};
    for (const auto& [variable, file] : expected) {
        const ProcessResult asked = RunProcess({"pkg-config", "--variable=" + variable, "zizuvavizav-plugin"}, options);
        ASSERT_EQ(asked.status, 0) << asked.err;
        std::string path = asked.out;
        while (!path.empty() && path.back() == '\n') path.pop_back();
        std::error_code error;
        EXPECT_EQ(std::filesystem::canonical(path, error).string(), file) << variable << "=" << path;
    }
}
