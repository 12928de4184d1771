/*
 * Binds a datagram socket at kPath when nothing is there and the process is root; otherwise it
 * records the reason and stays unavailable. Receive() moves waiting datagrams into entries_, which
 * Entries() copies out and WaitFor() searches. Nothing is taken from the socket between calls, and
 * entries_ only grows.
 */
#include "support/syslog_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::optional<SyslogEntry> ParseSyslogEntry(const std::string& datagram) {
    SyslogEntry entry;
    entry.raw = datagram;
    if (datagram.size() < 3 || datagram[0] != '<') return std::nullopt;
    const size_t priorityEnd = datagram.find('>');
    // Position 1 would be "<>", a priority without digits.
    if (priorityEnd == std::string::npos || priorityEnd == 1) return std::nullopt;
    entry.priority = std::atoi(datagram.substr(1, priorityEnd - 1).c_str());
    // "Mmm dd hh:mm:ss " comes next (fifteen characters and a space), unless
    // the sender left the time stamp out.
    const size_t stamp = priorityEnd + 1;
    // The size is tested first, so the fixed positions are in range. For "<27>" the stamp starts
    // at 4 and the tag at 20.
    const bool stamped = datagram.size() >= stamp + 16 && datagram[stamp + 3] == ' ' && datagram[stamp + 6] == ' ' &&
                         datagram[stamp + 9] == ':' && datagram[stamp + 12] == ':' && datagram[stamp + 15] == ' ';
    const size_t tagStart = stamped ? stamp + 16 : stamp;
    // The first "]: " ends the process ID, so a later one stays in the text. "app[42]: disk full"
    // gives "app", 42 and "disk full".
    const size_t withPid = datagram.find("]: ", tagStart);
    if (withPid != std::string::npos) {
        const size_t open = datagram.rfind('[', withPid);
        // A bracket found before the tag does not belong to it.
        if (open == std::string::npos || open < tagStart) return std::nullopt;
        entry.identity = datagram.substr(tagStart, open - tagStart);
        entry.pid = static_cast<pid_t>(std::atol(datagram.substr(open + 1, withPid - open - 1).c_str()));
        entry.text = datagram.substr(withPid + 3);
        return entry;
    }
    // The form without a process ID; pid stays 0.
    const size_t colon = datagram.find(": ", tagStart);
    if (colon == std::string::npos) return std::nullopt;
    entry.identity = datagram.substr(tagStart, colon - tagStart);
    entry.text = datagram.substr(colon + 2);
    return entry;
}

SyslogListener::SyslogListener() {
    struct stat existing;
    // lstat() does not follow links, so even a dangling link counts as present.
    if (lstat(kPath, &existing) == 0) {
        reason_ = std::string(kPath) + " exists: a system logger is there, and its entries are not ours to read";
        return;
    }
    if (geteuid() != 0) {
        reason_ = std::string("binding ") + kPath + " needs root";
        return;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed, and one byte is held back, so the path stays terminated.
    std::strncpy(address.sun_path, kPath, sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        reason_ = std::string("bind ") + kPath + ": " + std::strerror(errno);
        close(fd);
        return;
    }
    // bind() applies the umask, and a sender needs write permission on the socket file.
    chmod(kPath, 0666);
    // Set only after a successful bind: available() and the destructor's unlink() depend on it, so
    // a path bound by someone else is never removed.
    socket_ = fd;
}

SyslogListener::~SyslogListener() {
    if (socket_ < 0) return;
    close(socket_);
    unlink(kPath);
}

void SyslogListener::Receive(std::chrono::milliseconds timeout) {
    if (socket_ < 0) return;
    pollfd ready{socket_, POLLIN, 0};
    // Only the first datagram is waited for; the loop below drains the rest without blocking and
    // ends when recv() fails.
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return;
    char buffer[8192];
    for (;;) {
        const ssize_t length = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length < 0) return;
        std::string datagram(buffer, static_cast<size_t>(length));
        // Senders on a stream socket end the entry with a zero; keep the
        // text alone either way.
        if (!datagram.empty() && datagram.back() == '\0') datagram.pop_back();
        std::optional<SyslogEntry> entry = ParseSyslogEntry(datagram);
        // A datagram that does not parse is kept with raw alone and priority -1, so it still shows
        // up among the entries.
        if (!entry) {
            entry = SyslogEntry{};
            entry->raw = datagram;
        }
        entries_.push_back(*entry);
    }
}

std::vector<SyslogEntry> SyslogListener::Entries() {
    Receive(std::chrono::milliseconds(0));
    return entries_;
}

std::optional<SyslogEntry> SyslogListener::WaitFor(const std::function<bool(const SyslogEntry&)>& match,
                                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starts at 0 in each call, so an entry that arrived before the call can match. Within one
    // call each entry is tested once.
    size_t examined = 0;
    for (;;) {
        for (; examined < entries_.size(); ++examined)
            if (match(entries_[examined])) return entries_[examined];
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked after the scan, so whatever the last Receive() brought in has been looked at.
        if (left.count() <= 0) return std::nullopt;
        Receive(std::min(left, std::chrono::milliseconds(50)));
    }
}

std::optional<SyslogEntry> SyslogListener::WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor([&text](const SyslogEntry& entry) { return entry.text == text; }, timeout);
}
