/*
 * Makes the temporary root and its plugins folder in the constructor; the other methods put
 * fixtures, files and folders under it and return full paths.
 */
#include "support/plugin_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

std::string FixturePath(const std::string& fixture) { return std::string(ZV_FIXTURE_DIR) + "/" + fixture + ".so"; }

PluginFolder::PluginFolder() {
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array, and root_
    // is set only afterwards.
    char pattern[] = "/tmp/zv-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directory(plugins());
}

PluginFolder::~PluginFolder() {
    // With an error code remove_all() reports failure instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

wxFileName PluginFolder::executable() const { return wxFileName(wxString::FromUTF8(root_ + "/zizuvavizav")); }

std::string PluginFolder::Install(const std::string& fixture, const std::string& name) const {
    const std::string target = plugins() + "/" + name;
    std::filesystem::copy_file(FixturePath(fixture), target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::string PluginFolder::WriteFile(const std::string& name, const std::string& content) const {
    const std::string target = plugins() + "/" + name;
    // The temporary stream closes at the end of the statement.
    std::ofstream(target, std::ios::binary) << content;
    return target;
}

std::string PluginFolder::MakeFolder(const std::string& name) const {
    const std::string target = plugins() + "/" + name;
    std::filesystem::create_directory(target);
    return target;
}
