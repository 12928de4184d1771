// A throw-away installation: a temporary folder that stands for the
// executable's folder, with a "plugins" folder in it. Removed on
// destruction.
#pragma once

#include <string>

#include <wx/filename.h>

class PluginFolder {
public:
    PluginFolder();
    ~PluginFolder();
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    const std::string& root() const { return root_; }
    std::string plugins() const { return root_ + "/plugins"; }
    // Where the executable would be: <root>/zizuvavizav (need not exist).
    wxFileName executable() const;

    // Copies the fixture <fixture>.so from the build into plugins/<name>
    // and returns the full path. A copy, not a link: every copy loads as an
    // instance of its own.
    std::string Install(const std::string& fixture, const std::string& name) const;
    // Writes a file (or makes a folder) under plugins/.
    std::string WriteFile(const std::string& name, const std::string& content) const;
    std::string MakeFolder(const std::string& name) const;

private:
    std::string root_;
};

// Full path of a fixture in the build tree.
std::string FixturePath(const std::string& fixture);
