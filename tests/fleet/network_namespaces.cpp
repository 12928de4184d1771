/*
 * Builds a throwaway network by running the ip command as a child process and judging each step by
 * its exit status. Create makes the switch namespace and its bridge br0, and has to succeed before
 * AddHost, which plugs one end of a veth pair into that bridge. RunIn in turn needs the namespace
 * that AddHost made. Namespaces are recorded in namespaces_ as they are made, and the destructor
 * deletes them in reverse. Failures leave their text in reason_, which a later success does not
 * clear.
 */
#include "fleet/network_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr const char* kIpCandidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
// The host number becomes the last byte of a /24 address, so this must stay below 255, the
// broadcast address.
constexpr int kMostHosts = 250;
// An ip command that has not ended by then never will.
constexpr auto kIpTimeout = std::chrono::seconds(10);

std::string FindIp() {
    for (const char* candidate : kIpCandidates)
        if (access(candidate, X_OK) == 0) return candidate;
    return {};
}

// Waits (bounded) for child; its exit status, or -1 when it had to be
// killed or died by a signal.
int Reap(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kIpTimeout;
    int status = 0;
    for (;;) {
        // waitpid has no timeout of its own, so it is polled without blocking and the loop checks
        // the deadline between polls.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // SIGKILL cannot be ignored, so this wait may block; it collects the child, which
            // would otherwise stay a zombie.
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

NetworkNamespaces::NetworkNamespaces() : prefix_("zvtest" + std::to_string(getpid())), ip_(FindIp()) {}

NetworkNamespaces::~NetworkNamespaces() {
    // Hosts first, the switch last; the veth pairs go with their namespaces.
    for (auto name = namespaces_.rbegin(); name != namespaces_.rend(); ++name) Ip({"netns", "delete", *name});
}

// In process 4321, host "a" gives "zvtest4321-a", so test processes running side by side do not
// share names.
std::string NetworkNamespaces::NamespaceOf(const std::string& host) const { return prefix_ + "-" + host; }

bool NetworkNamespaces::Ip(const std::vector<std::string>& arguments) {
    if (ip_.empty()) {
        reason_ = "no ip command (iproute2) on this machine";
        return false;
    }
    int errors[2];
    // Both ends close on exec; only the copy that dup2 puts on standard error, which does not
    // inherit the flag, survives into ip.
    if (pipe2(errors, O_CLOEXEC) != 0) {
        reason_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The pointers borrow from ip_ and arguments, which outlive the exec. The array is built
    // before fork because a child forked from a threaded process should not allocate.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ip_.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    close(errors[1]);
    std::string said;
    if (child > 0) {
        char buffer[512];
        ssize_t got;
        // Read to the end before reaping, so that a long message cannot fill the pipe and block
        // the child.
        while ((got = read(errors[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0) said.append(buffer, static_cast<size_t>(got));
    }
    close(errors[0]);
    if (child < 0) {
        reason_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (Reap(child) == 0) return true;
    std::string command = "ip";
    for (const std::string& argument : arguments) command += " " + argument;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    reason_ = command + ": " + (said.empty() ? "failed" : said);
    return false;
}

bool NetworkNamespaces::Create() {
    if (geteuid() != 0) {
        reason_ = "making network namespaces needs root";
        return false;
    }
    const std::string sw = NamespaceOf("switch");
    if (!Ip({"netns", "add", sw})) return false;
    // Recorded before the bridge is set up, so that the destructor deletes the namespace even if a
    // later step fails.
    namespaces_.push_back(sw);
    return Ip({"-n", sw, "link", "add", "br0", "type", "bridge"}) && Ip({"-n", sw, "link", "set", "br0", "up"});
}

std::string NetworkNamespaces::AddHost(const std::string& name) {
    if (hosts_ >= kMostHosts) {
        reason_ = "no more addresses on the switch";
        return {};
    }
    const std::string sw = NamespaceOf("switch");
    const std::string host = NamespaceOf(name);
    if (!Ip({"netns", "add", host})) return {};
    namespaces_.push_back(host);
    // Counted once the namespace exists: the first host gets p1 and 10.213.0.1. A failure further
    // down still uses up the number.
    const int number = ++hosts_;
    const std::string port = "p" + std::to_string(number);
    const std::string address = "10.213.0." + std::to_string(number);
    // The peer is created directly in the host's namespace as eth0. The chain stops at the first
    // failing command, whose message is then the one in reason_.
    const bool made = Ip({"-n", sw, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", host}) &&
                      Ip({"-n", sw, "link", "set", port, "master", "br0"}) &&
                      Ip({"-n", sw, "link", "set", port, "up"}) &&
                      Ip({"-n", host, "addr", "add", address + "/24", "dev", "eth0"}) &&
                      Ip({"-n", host, "link", "set", "eth0", "up"}) && Ip({"-n", host, "link", "set", "lo", "up"});
    return made ? address : std::string();
}

bool NetworkNamespaces::RunIn(const std::string& name, const std::function<void()>& work) {
    const std::string path = "/run/netns/" + NamespaceOf(name);
    bool entered = false;
    std::thread inside([&] {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            reason_ = path + ": " + std::strerror(errno);
            return;
        }
        // Only this thread moves: the rest of the test stays where it was.
        entered = setns(fd, CLONE_NEWNET) == 0;
        if (!entered) reason_ = std::string("setns ") + path + ": " + std::strerror(errno);
        close(fd);
        if (entered) work();
    });
    // Joining before return keeps the captured references valid and makes reason_ readable without
    // a lock.
    inside.join();
    return entered;
}
