/*
 * Installs the build tree into a temporary prefix, runs an installed core briefly and lists
 * folders. A failed install does not throw here: its status stays in install_, which callers check
 * before they use the paths.
 */
#include "sdk/installed_copy.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "sdk_build_settings.h"

InstalledCopy::InstalledCopy() : prefix_(root_.path() + "/prefix"), scratch_(root_.path() + "/scratch") {
    std::filesystem::create_directory(scratch_);
    ProcessOptions options;
    options.timeoutMs = 90000;
    install_ = RunProcess({sdk_build::kCMake, "--install", sdk_build::kBuildDir, "--prefix", prefix_}, options);
}

ProcessResult RunCoreOnce(const std::string& executable) {
    ProcessOptions options;
    options.input = "\n";
    options.timeoutMs = 60000;
    return RunProcess({executable, "-d"}, options);
}

std::string ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With error passed, a folder that can't be opened gives no entries, so it lists as "" just
    // like an empty one.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : " ") + name;
    return list;
}
