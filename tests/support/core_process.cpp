/*
 * Forks and execs a private copy of the executable, then watches it through its PID, its input
 * pipe and two output files. A positive pid_ means a child that has not been reaped yet. Alive and
 * Stop can both reap it, and whichever does so records the exit status and clears pid_, so that a
 * later Stop still returns the status. Another Start is possible only after that.
 */
#include "support/core_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/wait.h"

namespace {

std::string ReadWhole(const std::string& path) {
    std::stringstream text;
    // A file that does not exist yet gives an empty string, so output can be polled before the
    // child has created it.
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

}  // namespace

CoreProcess::CoreProcess() {
    const std::string executable = folder_.root() + "/zizuvavizav";
    std::filesystem::copy_file(ZV_EXECUTABLE, executable);
    std::filesystem::permissions(executable, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

CoreProcess::~CoreProcess() { Stop(); }

void CoreProcess::Link(const std::string& target, const std::string& name) const {
    std::filesystem::create_symlink(target, folder_.plugins() + "/" + name);
}

std::string CoreProcess::WriteFile(const std::string& name, const std::string& content) const {
    const std::string path = folder_.root() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

bool CoreProcess::Start(const std::vector<std::string>& environment) {
    if (pid_ > 0) return false;
    int in[2];
    // Close-on-exec keeps the pipe's write end out of the new program. If the child held a copy,
    // its input would never end when the test closes its own. The dup2 copy on standard input does
    // not carry the flag and survives the exec.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    const std::string executable = folder_.root() + "/zizuvavizav";
    const std::string out = folder_.root() + "/stdout.txt";
    const std::string err = folder_.root() + "/stderr.txt";
    const pid_t pid = fork();
    if (pid < 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        // Truncating gives each start empty files, so text from an earlier run is not found again.
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        // Every start writes the instance lock file under HOME: cores that
        // start at the same moment with one HOME can read each other's
        // half-written file and warn on standard error.
        setenv("HOME", folder_.root().c_str(), 1);
        // putenv stores the pointer, not a copy. The strings live in the child's own memory until
        // the exec, which is long enough. An entry for HOME replaces the value set above.
        for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        // From here a failure shows only as an exit status, 126 for chdir and 127 for exec: Start
        // has already returned true in the parent.
        if (chdir("/") != 0) _exit(126);
        execl(executable.c_str(), executable.c_str(), "-d", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    input_ = in[1];
    pid_ = pid;
    exitStatus_ = -1;
    return true;
}

bool CoreProcess::Alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        if (input_ >= 0) close(input_);
        input_ = -1;
        return false;
    }
    return true;
}

int CoreProcess::Stop(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return exitStatus_;
    // End of input is the request to exit, so it has to come before the wait.
    if (input_ >= 0) close(input_);
    input_ = -1;
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) {
        kill(pid_, SIGKILL);
        // Blocks until the killed child is reaped, so no zombie stays behind and the PID is free
        // to be forgotten.
        waitpid(pid_, &status, 0);
        exitStatus_ = -1;
    } else {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_ = -1;
    return exitStatus_;
}

std::string CoreProcess::Out() const { return ReadWhole(folder_.root() + "/stdout.txt"); }
std::string CoreProcess::Err() const { return ReadWhole(folder_.root() + "/stderr.txt"); }

bool CoreProcess::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Err().find(text) != std::string::npos; }, timeout);
}
