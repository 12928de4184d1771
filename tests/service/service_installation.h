// A throw-away installation of the built executable: a copy of it in a
// temporary folder, with the call-recording plugin in plugins/ beside it.
// The folder is open for reading to every user, so that the service can
// run unprivileged from it. Removed on destruction.
#pragma once

#include <string>
#include <vector>

#include "support/plugin_folder.h"

class ServiceInstallation {
public:
    ServiceInstallation();

    const std::string& folder() const { return plugins_.root(); }
    std::string executable() const { return folder() + "/zizuvavizav"; }
    // The lines the recording plugin wrote, in order.
    std::vector<std::string> RecordedCalls() const;

private:
    PluginFolder plugins_;
};
