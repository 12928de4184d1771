// Stands in for the system logger: a datagram socket bound at /dev/log, so
// that tests read back the entries the C library's syslog() sends there.
//
// Binding needs root and a machine with no logger of its own at /dev/log;
// otherwise the listener is unavailable and says why (tests skip). The
// socket is open to every user, so that a service that dropped its
// privileges can log too. It is removed on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One entry as the C library sends it:
// "<priority>Mmm dd hh:mm:ss identity[pid]: text", or the same without the
// time stamp, as a signal handler sends it (it cannot read the local time).
struct SyslogEntry {
    int priority = -1;  // facility | severity
    std::string identity;
    pid_t pid = 0;  // 0 when the entry carries none
    std::string text;
    std::string raw;
};

// Parses a datagram; nullopt when it has not the form above.
std::optional<SyslogEntry> ParseSyslogEntry(const std::string& datagram);

class SyslogListener {
public:
    static constexpr const char* kPath = "/dev/log";

    SyslogListener();
    ~SyslogListener();
    SyslogListener(const SyslogListener&) = delete;
    SyslogListener& operator=(const SyslogListener&) = delete;

    bool available() const { return socket_ >= 0; }
    // Why the listener is unavailable; empty when it is available.
    const std::string& reason() const { return reason_; }

    // Every entry received so far, in arrival order.
    std::vector<SyslogEntry> Entries();
    // Waits until an entry satisfies match; nullopt on time-out.
    std::optional<SyslogEntry> WaitFor(const std::function<bool(const SyslogEntry&)>& match,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The first entry whose text is exactly text.
    std::optional<SyslogEntry> WaitForText(const std::string& text,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // Takes what has arrived, waiting up to timeout for the first datagram.
    void Receive(std::chrono::milliseconds timeout);

    int socket_ = -1;
    std::string reason_;
    std::vector<SyslogEntry> entries_;
};
