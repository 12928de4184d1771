/*
 * Starts a child with chosen standard streams and follows it until it has been reaped. The
 * constructor forks, and the child arranges its signals, descriptors, directory and environment
 * before the exec. Afterwards Running, Signal and Wait go through Reaped, which polls without
 * blocking and sets pid_ to -1 once the child is gone, leaving its status in status_. Output and
 * Error read the files afresh on each call, so they also show what a running child has written so
 * far.
 */
#include "running_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string Contents(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// In the child, between fork and exec: what the test process ignores or
// blocks (SIGPIPE, for one) must not carry over.
void DefaultSignals() {
    // Ignored signals and the blocked mask both survive an exec, unlike handlers, so both are
    // reset here.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

RunningInstance::RunningInstance(const std::vector<std::string>& argv, const ProcessOptions& options,
                                 const std::string& outputPrefix, const StandardStreams& streams)
    : outputPrefix_(outputPrefix) {
    int in[2];
    // Close-on-exec drops the child's spare copies, while those made by dup2 stay. A child that
    // kept the writing end would never see its input end.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    int unread[2] = {-1, -1};
    if (streams.output == StandardStreams::Output::kUnreadPipe) {
        if (pipe2(unread, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        // Closed before the fork, so that even the child's first write finds no reader.
        close(unread[0]);
    }
    const std::string out = outputPrefix + ".out";
    const std::string err = outputPrefix + ".err";
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        DefaultSignals();
        switch (streams.input) {
            case StandardStreams::Input::kPipe: dup2(in[0], STDIN_FILENO); break;
            case StandardStreams::Input::kClosed: close(STDIN_FILENO); break;
            // The writing end cannot be read: a read from descriptor 0 fails at once instead of
            // waiting.
            case StandardStreams::Input::kWriteOnly: dup2(in[1], STDIN_FILENO); break;
            case StandardStreams::Input::kDevNull: {
                const int null = open("/dev/null", O_RDONLY);
                if (null < 0) _exit(125);
                dup2(null, STDIN_FILENO);
                break;
            }
        }
        const int outFd = streams.output == StandardStreams::Output::kUnreadPipe
                              ? unread[1]
                              : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Failed preparations exit with 125 (streams), 126 (directory) or 127 (exec). _exit keeps
        // the child from running the test process's exit handlers or flushing its buffers.
        if (outFd < 0 || errFd < 0) _exit(125);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        // Only after the files are open, so that a relative outputPrefix means the same path here
        // as in Contents.
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
        // Set before execvp, which searches this PATH for a bare program name.
        for (const std::string& assignment : options.environment) putenv(const_cast<char*>(assignment.c_str()));
        execvp(args[0], args.data());
        _exit(127);
    }
    if (unread[1] >= 0) close(unread[1]);
    close(in[0]);
    input_ = in[1];
    // After a failed fork pid_ is -1, so Reaped is true and Wait returns -1 at once.
    if (pid_ < 0) CloseInput();
}

RunningInstance::~RunningInstance() {
    CloseInput();
    Wait(10000);
}

bool RunningInstance::Reaped() {
    if (pid_ <= 0) return true;
    int status = 0;
    // Gives 0 while the child runs. An exit with 2 is kept as 2; a death by signal or a failed
    // waitpid becomes -1.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return false;
    // Reaped here, or already gone: either way the PID is no longer ours.
    status_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return true;
}

bool RunningInstance::Running() { return !Reaped(); }

// Reaped goes first because kill() with a pid_ of -1 would signal every process it may.
bool RunningInstance::Signal(int signal) { return !Reaped() && kill(pid_, signal) == 0; }

void RunningInstance::CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

int RunningInstance::Wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Reaped()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            // Blocks until the killed child is collected, so that no zombie stays behind.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            status_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string RunningInstance::Output() const { return Contents(outputPrefix_ + ".out"); }

std::string RunningInstance::Error() const { return Contents(outputPrefix_ + ".err"); }
