// The real executable run in the foreground (-d) from a throw-away
// installation of its own: a copy of the executable beside a plugins folder
// the test fills. Its standard input is a pipe the test keeps open, since
// the foreground run ends when its input ends; standard output and error go
// to files the test reads while it runs. Stopped by closing that pipe, and
// by its PID when it does not end in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/plugin_folder.h"

class CoreProcess {
public:
    CoreProcess();
    ~CoreProcess();
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    const PluginFolder& folder() const { return folder_; }
    const std::string& root() const { return folder_.root(); }
    // A symbolic link plugins/<name> to target (a built plugin), as an
    // operator enables a production plugin.
    void Link(const std::string& target, const std::string& name) const;
    // Writes a file at <root>/<name> and returns its path.
    std::string WriteFile(const std::string& name, const std::string& content) const;

    // Starts the core with these "NAME=value" additions to the environment.
    bool Start(const std::vector<std::string>& environment = {});
    // Closes standard input and waits up to timeout for the exit; SIGKILL
    // by PID after that. Returns the exit status, -1 when it had to be
    // killed or died by a signal.
    int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether the process is still alive (it has not ended by itself).
    bool Alive();

    std::string Out() const;
    std::string Err() const;
    // Waits (bounded) until standard error holds text.
    bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    PluginFolder folder_;
    pid_t pid_ = -1;
    int input_ = -1;
    int exitStatus_ = -1;
};
