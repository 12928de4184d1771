// A throw-away installation of this build tree: `cmake --install` into a
// temporary prefix, with a scratch folder beside it for builds against it.
// Both are removed on destruction.
#pragma once

#include <string>

#include "support/scratch_folder.h"
#include "support/subprocess.h"

class InstalledCopy {
public:
    InstalledCopy();
    InstalledCopy(const InstalledCopy&) = delete;
    InstalledCopy& operator=(const InstalledCopy&) = delete;

    // The install run; status 0 when the copy is complete.
    const ProcessResult& install() const { return install_; }

    const std::string& prefix() const { return prefix_; }
    std::string coreFolder() const { return prefix_ + "/lib/zizuvavizav"; }
    std::string executable() const { return coreFolder() + "/zizuvavizav"; }
    std::string pluginFolder() const { return coreFolder() + "/plugins"; }
    // An empty folder outside the prefix.
    const std::string& scratch() const { return scratch_; }

private:
    ScratchFolder root_;
    std::string prefix_;
    std::string scratch_;
    ProcessResult install_;
};

// Runs the core at executable in the foreground and stops it at once:
// stdin gives it one line, then ends.
ProcessResult RunCoreOnce(const std::string& executable);

// The names in folder, sorted.
std::string ListFolder(const std::string& folder);
