// What `cmake --install` lays out: the core with an empty plugins folder
// beside it, the examples beside that, and the SDK.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/installed_copy.h"
#include "sdk_build_settings.h"

namespace {

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST(InstallLayout, KeepsPluginsBesideTheExecutableAndTheExamplesDisabled) {
    InstalledCopy copy;
    ASSERT_EQ(copy.install().status, 0) << copy.install().out << copy.install().err;

    EXPECT_EQ(access(copy.executable().c_str(), X_OK), 0) << copy.executable();
    // Production plugins are installed available, not enabled, each with
    // its commented default configuration under the prefix's etc.
    std::string available;
#ifdef ZV_HAVE_MQTT_BRIDGE
    available += "mqtt_bridge.so";
    EXPECT_EQ(FileText(copy.prefix() + "/etc/zizuvavizav/mqtt-bridge.conf"),
              FileText(std::string(sdk_build::kSourceDir) + "/plugins/mqtt_bridge/mqtt-bridge.conf"));
#endif
    if (sdk_build::kHaveStatusHttp) {
        available += available.empty() ? "status_http.so" : " status_http.so";
        EXPECT_EQ(FileText(copy.prefix() + "/etc/zizuvavizav/status-http.conf"),
                  FileText(std::string(sdk_build::kSourceDir) + "/plugins/status_http/status-http.conf"));
    }
    EXPECT_EQ(ListFolder(copy.coreFolder()),
              available.empty() ? "examples plugins zizuvavizav" : "available examples plugins zizuvavizav");
    if (!available.empty()) {
        EXPECT_EQ(ListFolder(copy.coreFolder() + "/available"), available);
    }
    EXPECT_TRUE(std::filesystem::is_directory(copy.pluginFolder()));
    EXPECT_EQ(ListFolder(copy.pluginFolder()), "") << "examples are enabled by the operator, not by installing";
    EXPECT_EQ(ListFolder(copy.coreFolder() + "/examples"), "bus_monitor.so echo.so heartbeat.so");

    // The SDK: the very header the core was built with, and both package files.
    EXPECT_EQ(FileText(copy.prefix() + "/include/zizuvavizav_plugin.h"),
              FileText(std::string(sdk_build::kSourceDir) + "/plugin_api/zizuvavizav_plugin.h"));
    EXPECT_TRUE(std::filesystem::is_regular_file(copy.prefix() + "/share/pkgconfig/zizuvavizav-plugin.pc"));
    EXPECT_TRUE(std::filesystem::is_regular_file(copy.prefix() + "/share/cmake/zizuvavizav/zizuvavizavConfig.cmake"));
}
