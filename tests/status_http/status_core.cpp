#include "status_http/status_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/subprocess.h"
#include "support/wait.h"

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

int StatusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return 0;
    return std::atoi(reply.substr(9, 3).c_str());
}

}  // namespace

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The inodes of the sockets among the process's descriptors.
std::set<std::string> SocketInodes(const std::string& process) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        constexpr std::string_view kSocket = "socket:[";
        if (!unreadable && target.rfind(kSocket, 0) == 0 && target.back() == ']')
            inodes.insert(target.substr(kSocket.size(), target.size() - kSocket.size() - 1));
    }
    return inodes;
}

// An address as /proc/net/tcp and tcp6 print it, as text: the address's
// 32-bit words in hex, each as the host holds it in memory.
std::string AddressText(const std::string& hex) {
    const bool v6 = hex.size() == 32;
    if (!v6 && hex.size() != 8) return "?" + hex;
    unsigned char bytes[16];
    for (size_t word = 0; word < hex.size() / 8; ++word) {
        const auto value = static_cast<uint32_t>(std::stoul(hex.substr(8 * word, 8), nullptr, 16));
        std::memcpy(bytes + 4 * word, &value, sizeof value);
    }
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text) == nullptr) return "?" + hex;
    return text;
}

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    return ntohs(address.sin_port);
}

StatusCore::StatusCore(std::string config, const std::vector<std::pair<std::string, std::string>>& plugins,
                       bool withStatus)
    : config_(std::move(config)), port_(FreeLoopbackPort()) {
    WriteConfig();
    executable_ = folder_.root() + "/zizuvavizav";
    std::filesystem::copy_file(ZV_EXECUTABLE, executable_);
    std::filesystem::permissions(executable_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    if (withStatus) std::filesystem::copy_file(ZV_STATUS_HTTP_PLUGIN, folder_.plugins() + "/status_http.so");
    for (const auto& [fixture, name] : plugins) folder_.Install(fixture, name);
}

void StatusCore::WriteConfig() const {
    std::string config = config_;
    for (size_t at = config.find("@PORT@"); at != std::string::npos; at = config.find("@PORT@")) {
        config.replace(at, 6, std::to_string(port_));
    }
    std::ofstream(configPath(), std::ios::binary) << config;
}

StatusCore::~StatusCore() {
    if (instance_) Stop();
}

std::string StatusCore::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool StatusCore::Start(const std::string& fixtureName, bool expectListening) {
    // The port was free when it was chosen, but any socket of another test
    // (a client's too) may take it before the server binds it: the core is
    // then started again on another.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        if (StartOnce(fixtureName, expectListening)) return true;
        const bool taken = expectListening && Error().find("status_http: cannot listen") != std::string::npos &&
                           Error().find("Address already in use") != std::string::npos &&
                           config_.find("@PORT@") != std::string::npos;
        if (!taken || attempt == kAttempts) return false;
        Stop();
        instance_.reset();
        std::filesystem::remove(folder_.root() + "/" + fixtureName + ".xml");
        port_ = FreeLoopbackPort();
        WriteConfig();
    }
}

bool StatusCore::StartOnce(const std::string& fixtureName, bool expectListening) {
    ProcessOptions options;
    options.workingDirectory = "/";
    options.environment = {"ZIZUVAVIZAV_STATUS_HTTP_CONF=" + configPath(), "STATUS_TEST_DIR=" + folder_.root(),
                           "STATUS_TEST_PORT=" + std::to_string(port_),
                           // The instance lock file of its own (see core_process.cpp).
                           "HOME=" + folder_.root()};
    instance_ = std::make_unique<RunningInstance>(std::vector<std::string>{executable_, "-d"}, options,
                                                  folder_.root() + "/core");
    const bool documented = WaitUntil([&] { return !DocumentSeenBy(fixtureName).empty() || !instance_->Running(); },
                                      std::chrono::seconds(20));
    if (!documented || !instance_->Running()) return false;
    if (!expectListening) return true;
    // Open has run once the document is out: a port another test took in
    // the meantime shows here, rather than as a talk with the wrong core.
    if (Error().find("status_http: cannot listen") != std::string::npos) return false;
    return WaitUntil([&] { return Accepts(port_); }, std::chrono::seconds(20));
}

int StatusCore::Stop() {
    if (!instance_) return -1;
    instance_->CloseInput();
    const int status = instance_->Wait(30000);
    return status;
}

std::string StatusCore::Error() const { return instance_ ? instance_->Error() : std::string(); }

std::string StatusCore::DocumentSeenBy(const std::string& fileName) const {
    return FileText(folder_.root() + "/" + fileName + ".xml");
}

HttpReply StatusCore::Fetch(const std::string& path, const std::vector<std::string>& curlArguments) const {
    const std::string bodyFile = folder_.root() + "/body";
    const std::string headerFile = folder_.root() + "/headers";
    std::filesystem::remove(bodyFile);
    std::vector<std::string> argv = {"curl",   "-s", "--max-time", "20", "-o",
                                     bodyFile, "-D", headerFile,   "-w", "%{http_code}"};
    argv.insert(argv.end(), curlArguments.begin(), curlArguments.end());
    argv.push_back(path.rfind("http", 0) == 0 ? path : Url(path));
    ProcessOptions options;
    options.timeoutMs = 30000;
    const ProcessResult run = RunProcess(argv, options);
    HttpReply reply;
    reply.status = std::atoi(run.out.c_str());
    reply.body = FileText(bodyFile);
    reply.headers = FileText(headerFile);
    return reply;
}

std::vector<std::string> StatusCore::ListeningAddresses() const {
    std::vector<std::string> addresses;
    if (!instance_) return addresses;
    const std::string process = "/proc/" + std::to_string(instance_->pid());
    const std::set<std::string> inodes = SocketInodes(process);
    constexpr const char* kListen = "0A";
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream lines(process + table);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.find(':');
            if (state != kListen || colon == std::string::npos || inodes.count(inode) == 0) continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) != port_) continue;
            addresses.push_back(AddressText(local.substr(0, colon)));
        }
    }
    return addresses;
}

HttpReply RawExchange(int port, const std::string& request, int waitMs) {
    HttpReply reply;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return reply;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close early on a request it refuses
        sent += static_cast<size_t>(n);
    }
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    reply.status = StatusOf(received);
    const size_t split = received.find("\r\n\r\n");
    reply.headers = received.substr(0, split);
    if (split != std::string::npos) reply.body = received.substr(split + 4);
    return reply;
}

std::string RunPython(const std::string& script, const std::vector<std::string>& arguments, const std::string& input) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(ZV_STATUS_TEST_SOURCE_DIR) + "/" + script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.input = input;
    options.timeoutMs = 30000;
    const ProcessResult run = RunProcess(argv, options);
    return run.status == 0 ? run.out : "python failed: " + run.err;
}
