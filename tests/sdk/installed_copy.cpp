#include "sdk/installed_copy.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "sdk_build_settings.h"

InstalledCopy::InstalledCopy() {
    char pattern[] = "/tmp/zv-install-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    prefix_ = root_ + "/prefix";
    scratch_ = root_ + "/scratch";
    std::filesystem::create_directory(scratch_);
    ProcessOptions options;
    options.timeoutMs = 90000;
    install_ = RunProcess({sdk_build::kCMake, "--install", sdk_build::kBuildDir, "--prefix", prefix_}, options);
}

InstalledCopy::~InstalledCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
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
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : " ") + name;
    return list;
}
