/*
 * Puts built example plugins into a test's own folder and formats addresses for comparison with
 * the ones those plugins print.
 */
#include "examples/bundled_plugin.h"

#include <cstdio>
#include <filesystem>

std::string InstallBundled(const PluginFolder& folder, const std::string& file) {
    const std::string target = folder.plugins() + "/" + file;
    // A copy already in the folder is replaced.
    std::filesystem::copy_file(std::string(ZV_BUNDLED_PLUGIN_DIR) + "/" + file, target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::string PointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}
