/*
 * Forks a child with its three standard streams on pipes, then feeds and drains them in one poll
 * loop until both outputs end or the deadline passes. After that it reaps the child, killing it if
 * it is still running at the deadline. One deadline covers both phases.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait for ever".
int MillisLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool OutputHasAll(const std::string& out, const std::vector<std::string>& texts) {
    // No texts means no early close: only the delay then decides.
    if (texts.empty()) return false;
    for (const std::string& text : texts)
        if (out.find(text) == std::string::npos) return false;
    return true;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the spare pipe ends out of the program, which would otherwise hold its
    // own stdin open. The dup2() copies below do not inherit the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
        if (options.processLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(options.processLimit), static_cast<rlim_t>(options.processLimit)};
            if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
        }
        if (options.userId >= 0) {
            const auto id = static_cast<uid_t>(options.userId);
            // The user ID goes last: once it is given up, the process may no longer change its
            // groups.
            if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(id)) != 0 || setuid(id) != 0) _exit(126);
        }
        // putenv() keeps the pointer; the strings live on in options until exec.
        for (const std::string& assignment : options.environment) putenv(const_cast<char*>(assignment.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // 127 means exec failed, 126 a failed step before it. _exit() skips the exit handlers
        // copied from the test process.
        _exit(127);
    }
    close(in[0]);
    // While the parent held a write end, reading would never meet the end of the output.
    close(out[1]);
    close(err[1]);

    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    const auto closeInputAt = Clock::now() + std::chrono::milliseconds(options.inputDelayMs);
    size_t written = 0;
    int inputFd = in[1];
    // Lets a write to a child that closed its stdin return an error instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && MillisLeft(deadline) > 0) {
        if (inputFd >= 0 && written < options.input.size()) {
            ssize_t n = write(inputFd, options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A failed write counts as finished, so that the input gets closed below.
            if (n < 0) written = options.input.size();
        }
        if (inputFd >= 0 && written >= options.input.size() &&
            (Clock::now() >= closeInputAt || OutputHasAll(result.out, options.closeInputOnceOutputHas))) {
            close(inputFd);
            inputFd = -1;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        // poll() skips entries with a negative descriptor.
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        int wait = MillisLeft(deadline);
        // Wakes in time to close the input: with a delay of 200 ms and 30 s left, it waits about
        // 200 ms. The minimum of 1 ms keeps the loop from spinning.
        if (inputFd >= 0) wait = std::min(wait, std::max(1, MillisLeft(closeInputAt)));
        if (poll(fds, 2, wait) < 0) continue;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // A hangup may come without POLLIN; the read then returns 0 and ends the stream.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    if (inputFd >= 0) close(inputFd);
    close(out[0]);
    close(err[0]);

    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so a child that has already exited never counts as
        // timed out.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (MillisLeft(deadline) == 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    result.waitStatus = status;
    if (!result.timedOut && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}
