#include "service_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: the starting process may wait 60 seconds for its verdict.
constexpr auto kStartLimit = std::chrono::seconds(75);

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& added) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string assignment = *entry;
        const std::string name = assignment.substr(0, assignment.find('='));
        bool replaced = false;
        for (const std::string& extra : added) replaced = replaced || extra.rfind(name + "=", 0) == 0;
        if (!replaced) merged.push_back(assignment);
    }
    merged.insert(merged.end(), added.begin(), added.end());
    return merged;
}

std::optional<int> WaitWithLimit(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 || Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

StartResult StartService(const std::string& executable, const StartOptions& options) {
    StartResult result;
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    // Everything the child needs is prepared here: after fork it only makes
    // system calls.
    const passwd* nobody = options.asNobody ? getpwnam("nobody") : nullptr;
    if (options.asNobody && nobody == nullptr) return result;
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    // The instance lock file under a HOME of the installation's own, unless
    // the test names one: another test's core starting at the same moment
    // with the same HOME could read a half-written lock file and warn.
    std::vector<std::string> added = options.environment;
    bool homeGiven = false;
    for (const std::string& assignment : added) homeGiven = homeGiven || assignment.rfind("HOME=", 0) == 0;
    if (!homeGiven) added.push_back("HOME=" + executable.substr(0, executable.rfind('/')));
    std::vector<std::string> environment = MergedEnvironment(added);
    std::vector<char*> envp;
    for (std::string& assignment : environment) envp.push_back(assignment.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{executable};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return result;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // As an init system starts it: every signal at its default action,
        // none blocked, whatever the test process itself ignores.
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
        if (chdir("/") != 0) _exit(126);
        if (options.asNobody && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(err[1]);
    close(null);
    result.starter = pid;
    if (pid < 0) {
        close(err[0]);
        return result;
    }

    // The service's own standard error is /dev/null: the pipe ends with
    // the starting process.
    const auto deadline = Clock::now() + kStartLimit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd readable{err[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t length = read(err[0], buffer, sizeof buffer);
        if (length <= 0) break;
        result.err.append(buffer, static_cast<size_t>(length));
    }
    close(err[0]);

    std::optional<int> status = WaitWithLimit(pid, deadline);
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    } else if (WIFEXITED(*status)) {
        result.status = WEXITSTATUS(*status);
    }
    return result;
}

std::optional<pid_t> ReadPidFile() {
    std::ifstream file(kPidFile);
    long pid = 0;
    if (!(file >> pid) || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

namespace {

// The parent's PID from /proc/<pid>/stat, 0 when there is no such process.
pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return 0;
    return static_cast<pid_t>(parent);
}

}  // namespace

// Only a process that this test started (and now reaps) is ever signalled.
ServiceProcess::ServiceProcess(pid_t pid) : pid_(pid > 0 && ParentOf(pid) == getpid() ? pid : -1) {}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0 && !status_) {
        // SIGCONT too: a stopped service takes its SIGTERM only then.
        if (Signal(SIGTERM) && Signal(SIGCONT) && !WaitForExit(std::chrono::seconds(10))) {
            kill(pid_, SIGKILL);
            WaitForExit(std::chrono::seconds(10));
        }
    }
    if (pid_ > 0 && ReadPidFile() == pid_) unlink(kPidFile);
}

bool ServiceProcess::Signal(int signal) const { return pid_ > 0 && !status_ && kill(pid_, signal) == 0; }

bool ServiceProcess::Running() {
    if (status_) return false;
    WaitForExit(std::chrono::milliseconds(0));
    return !status_;
}

std::optional<int> ServiceProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (!status_ && pid_ > 0) status_ = WaitWithLimit(pid_, Clock::now() + timeout);
    return status_;
}

char ServiceProcess::State() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) S ...": the name may hold spaces, so look after the ')'.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

int EndChildrenLeftBehind() {
    std::vector<pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
            if (pid > 0 && ParentOf(pid) == getpid()) children.push_back(pid);
        }
        closedir(proc);
    }
    // Each ServiceProcess ends its process, and removes its PID file.
    for (pid_t child : children) ServiceProcess leftover(child);
    return static_cast<int>(children.size());
}
