/*
 * Copies the built executable and the recording plugin into a temporary folder, and reads the
 * plugin's log back as lines.
 */
#include "service_installation.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

ServiceInstallation::ServiceInstallation() {
    std::filesystem::copy_file(ZV_EXECUTABLE, executable());
    chmod(executable().c_str(), 0755);
    plugins_.Install("call_recorder", "call_recorder.so");
    chmod(folder().c_str(), 0755);
    chmod(plugins_.plugins().c_str(), 0755);
}

std::vector<std::string> ServiceInstallation::RecordedCalls() const {
    std::vector<std::string> lines;
    // A missing log gives an empty list.
    std::ifstream record(folder() + "/plugin-calls.log");
    for (std::string line; std::getline(record, line);) lines.push_back(line);
    return lines;
}
