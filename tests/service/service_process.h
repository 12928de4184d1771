// Starting the executable as a background service, as an init script does,
// and ending the service it leaves behind, always by process ID.
//
// Starting makes the test process the reaper of its orphaned descendants,
// so the detached service becomes its child: it can be waited for, its
// exit status read, and it never lingers as a zombie.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kPidFile = "/var/run/zizuvavizav.pid";

struct StartOptions {
    bool asNobody = false;                 // the user "nobody" from exec on
    std::vector<int> ignoredSignals;       // ignored from exec on, inherited
    std::vector<std::string> environment;  // "NAME=value", added or replaced
    std::vector<std::string> arguments;    // after the program's name
};

struct StartResult {
    int status = -1;  // the starting process's exit status; -1 if it had none
    std::string err;  // what it wrote to standard error
    pid_t starter = 0;
};

// Runs the executable with options.arguments (none by default) from "/" and waits for the
// starting process to end (it waits up to 60 seconds for its verdict).
StartResult StartService(const std::string& executable, const StartOptions& options = {});

// The PID that the PID file holds, if there is one.
std::optional<pid_t> ReadPidFile();

// Ends every child process of the test still there (services that a
// failed test never got to know), each by its PID, and removes a PID file
// that names one of them. Returns how many there were.
int EndChildrenLeftBehind();

// One service process. Destruction ends it if it still runs: SIGTERM,
// then SIGKILL when that is not enough, and removes a PID file naming it.
class ServiceProcess {
public:
    // pid() is -1 unless pid is a child of the test process: a process
    // the test did not start is never signalled.
    explicit ServiceProcess(pid_t pid);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Signal(int signal) const;
    bool Running();
    // The raw wait status once it has ended; nullopt on time-out.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The state letter of /proc/<pid>/stat: 'T' while stopped.
    char State() const;

private:
    pid_t pid_;
    std::optional<int> status_;
};
