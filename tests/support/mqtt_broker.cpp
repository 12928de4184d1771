/*
 * Writes a configuration file, forks mosquitto on it and decides from the broker's own log,
 * together with a test connection, when it is ready. Start and EndWith share pid_, which is
 * positive only while a child is waiting to be reaped. The folder, the log and normally the port
 * outlive a stop, so a restart finds the same state. Only a broker that has never run may change
 * its port.
 */
#include "support/mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Reaps pid if it has ended within timeoutMs.
bool Reaped(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // The check comes before the deadline test, so the child is looked at once even with a
        // timeout of zero.
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// "... mosquitto version 2.0.11 running": one per start, in the log file
// that every start of this broker appends to.
size_t RunningLines(const std::string& log) {
    size_t count = 0;
    for (size_t at = log.find(" running\n"); at != std::string::npos; at = log.find(" running\n", at + 1)) ++count;
    return count;
}

}  // namespace

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. The socket is closed before returning, so the port is not reserved and somebody
// else can take it before the caller binds. Returns 0 on any failure.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool AcceptsConnections(int port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Each attempt uses a new socket, since a socket whose connect failed cannot portably be
        // used for another try. At least one attempt is made, whatever the timeout.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(port);
        const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) close(fd);
        if (connected) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool MqttBroker::Installed() { return access(kExecutable, X_OK) == 0; }

MqttBroker::MqttBroker(MqttBrokerOptions options) : options_(std::move(options)) {
    char pattern[] = "/tmp/zv-broker-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    port_ = FreeLoopbackPort();
}

MqttBroker::~MqttBroker() {
    // The broker has to be gone before its folder is removed, or it could still write there. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void MqttBroker::WriteConfiguration() const {
    std::ofstream file(folder_ + "/mosquitto.conf");
    // Root keeps its identity, so the files the test wrote stay readable.
    file << "user root\n";
    file << "listener " << port_ << " 127.0.0.1\n";
    if (options_.passwordFile.empty()) {
        file << "allow_anonymous true\n";
    } else {
        file << "allow_anonymous false\n";
        file << "password_file " << options_.passwordFile << "\n";
    }
    // The CA file alone switches TLS on: without it the certificate, the key and
    // requireClientCertificate have no effect.
    if (!options_.caFile.empty()) {
        file << "cafile " << options_.caFile << "\n";
        file << "certfile " << options_.certFile << "\n";
        file << "keyfile " << options_.keyFile << "\n";
        if (options_.requireClientCertificate) file << "require_certificate true\n";
    }
    if (options_.persistence) {
        file << "persistence true\n";
        file << "persistence_location " << folder_ << "/\n";
        // The interval is in seconds. Kill gives the broker no chance to save on exit, so what
        // survives it is the last autosave.
        file << "autosave_interval 1\n";
    } else {
        file << "persistence false\n";
    }
    file << "log_dest file " << folder_ << "/broker.log\n";
    file << "log_type all\n";
    // Goes last because a bridge's connection line opens a section of its own, and general options
    // are best kept ahead of it.
    file << options_.extraConfiguration << "\n";
}

bool MqttBroker::Start() {
    if (pid_ > 0) return true;
    reason_.clear();
    if (port_ == 0) {
        reason_ = "no free loopback port";
        return false;
    }
    WriteConfiguration();
    const std::string configuration = folder_ + "/mosquitto.conf";
    // Counted before the fork because the log is appended to across restarts. After one earlier
    // run the count is 1, and the loop below waits until it reaches 2; otherwise the old line
    // would pass for the new broker's.
    const size_t runningBefore = RunningLines(Log());
    const std::string outputPath = folder_ + "/output.txt";
    const pid_t pid = fork();
    if (pid < 0) {
        reason_ = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Output is appended, so messages from earlier starts are kept. The dup2 copies lose
        // close-on-exec and stay open in mosquitto, while the original descriptor closes.
        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
        }
        execl(kExecutable, kExecutable, "-c", configuration.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    // A port freed a moment ago may still be held by the broker just
    // stopped; the bounded wait covers that too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Running (its log says so only once every listener is open), and not
    // merely something else that listens on the port.
    while (RunningLines(Log()) <= runningBefore || !AcceptsConnections(port_, 50)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Must be cleared before the nested Start below, which would otherwise take the dead
            // broker for a running one and return true. The nested call writes the configuration
            // again with the new port, and portChanges_ limits the moves to three over the
            // object's life.
            pid_ = -1;
            // Another test may have taken the port since it was free; a
            // first start moves to another one (a restart must keep it).
            if (!started_ && ++portChanges_ <= 3 && (port_ = FreeLoopbackPort()) != 0) return Start();
            reason_ = "mosquitto ended at start-up: " + Log();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            reason_ = "mosquitto does not accept connections on port " + std::to_string(port_);
            // Leaves no half-started broker behind, and clears pid_ so that Start can be tried
            // again.
            Kill();
            return false;
        }
    }
    started_ = true;
    return true;
}

void MqttBroker::EndWith(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    // Up to five seconds for the requested signal, then SIGKILL and up to five more to reap. Does
    // nothing when no child is recorded, so Stop may be called repeatedly.
    if (!Reaped(pid_, 5000)) {
        kill(pid_, SIGKILL);
        Reaped(pid_, 5000);
    }
    pid_ = -1;
}

void MqttBroker::Stop() { EndWith(SIGTERM); }
void MqttBroker::Kill() { EndWith(SIGKILL); }

std::string MqttBroker::Log() const {
    std::stringstream text;
    text << std::ifstream(folder_ + "/broker.log").rdbuf();
    return text.str();
}
