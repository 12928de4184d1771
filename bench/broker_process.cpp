/*
 * Starts a broker on a loopback port chosen by the kernel and stops it again on destruction. The
 * constructor picks the port, writes the configuration, forks, and returns only once a connection
 * to the port succeeds, so clients can connect right after it.
 */
#include "broker_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "clock.h"
#include "reap.h"

namespace zv::bench {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 makes the kernel choose, and getsockname tells which port it was. The socket
// is closed again so the broker can listen there. A result of 0 means failure.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// A completed connection shows that the broker is listening; it is closed at once without sending
// anything.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address = Loopback(port);
    const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

}  // namespace

BrokerProcess::BrokerProcess(const std::string& folder) {
    port_ = FreePort();
    if (port_ == 0) throw std::runtime_error("no free loopback port for the broker");
    const std::string configuration = folder + "/mosquitto.conf";
    // Queues without a bound, as the bus's own: a subscriber that falls
    // behind for a moment must not lose messages either side is measured
    // on. As root the broker would switch to a user of its own.
    std::ofstream(configuration) << "listener " << port_ << " 127.0.0.1\n"
                                 << "allow_anonymous true\n"
                                 << (geteuid() == 0 ? "user root\n" : "") << "persistence false\n"
                                 << "max_queued_messages 0\n"
                                 << "set_tcp_nodelay true\n"
                                 << "log_dest file " << folder << "/broker.log\n";
    pid_ = fork();
    if (pid_ == 0) {
        // The broker's standard streams go to /dev/null; what it has to say lands in broker.log in
        // its folder.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execl(kBrokerProgram, kBrokerProgram, "-c", configuration.c_str(), static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit skips the exit handlers and stream buffers
        // copied from the parent.
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("could not start the broker");
    const int64_t deadline = NowNs() + 10 * kNsPerSecond;
    while (!Accepts(port_)) {
        // Checking for an exited child ends the wait early, for example when the broker rejects
        // its configuration, instead of using the full 10 s.
        if (NowNs() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the broker did not come up on port " + std::to_string(port_));
        }
        SleepForNs(10 * kNsPerMs);
    }
}

BrokerProcess::~BrokerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    ReapWithin(pid_, 5 * kNsPerSecond);
}

}  // namespace zv::bench
