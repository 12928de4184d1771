/*
 * Prepares a folder with an executable and plugin links, then forks a core in it whose standard
 * input is a pipe held by this object. Closing that pipe is the request to stop, and the error
 * output is kept in a file for Error to read.
 */
#include "core_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "clock.h"
#include "reap.h"

namespace zv::bench {

CoreProcess::CoreProcess(const std::string& folder, const std::vector<std::string>& plugins,
                         const std::vector<std::string>& environment)
    : folder_(folder) {
    namespace fs = std::filesystem;
    fs::create_directories(folder + "/plugins");
    const std::string executable = folder + "/zizuvavizav";
    fs::copy_file(ZV_BENCH_CORE_EXECUTABLE, executable, fs::copy_options::overwrite_existing);
    // Creating a link throws if the name is taken, so the folder must not already hold these
    // plugins.
    for (const std::string& plugin : plugins)
        fs::create_symlink(plugin, folder + "/plugins/" + fs::path(plugin).filename().string());
    int in[2];
    // Close-on-exec keeps the write end out of other programs started later; a copy held there
    // would stop the core from seeing end of input.
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for a core");
    const std::string err = folder + "/core.err";
    pid_ = fork();
    if (pid_ == 0) {
        // Ignored signals stay ignored across exec, so the defaults are restored first.
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
        // The duplicate does not inherit close-on-exec, so standard input survives the exec.
        dup2(in[0], STDIN_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        if (errFd >= 0) dup2(errFd, STDERR_FILENO);
        if (chdir(folder.c_str()) != 0) _exit(126);
        for (const std::string& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
        execl(executable.c_str(), executable.c_str(), "-d", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    input_ = in[1];
    if (pid_ < 0) throw std::runtime_error("could not start a core");
}

CoreProcess::~CoreProcess() {
    if (input_ >= 0) close(input_);
    if (pid_ <= 0) return;
    // Its input closed, the core stops by itself.
    ReapWithin(pid_, 15 * kNsPerSecond);
}

// Zero means the child exists and has not changed state; a child that has ended is reaped by this
// call.
bool CoreProcess::Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string CoreProcess::Error() const {
    std::ifstream file(folder_ + "/core.err");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace zv::bench
