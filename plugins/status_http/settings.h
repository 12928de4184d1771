// The plugin's configuration: an INI file of "key = value" lines, read once
// in Load. A missing file gives the defaults (loopback, no TLS, no
// password).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace status_http {

struct Settings {
    std::string listenAddress = "127.0.0.1";
    uint16_t port = 9478;
    unsigned connectionLimit = 32;
    size_t requestLimitBytes = 16384;
    unsigned clientTimeoutSeconds = 10;
    std::string tlsCertificate;  // paths of PEM files
    std::string tlsKey;
    std::string user;
    std::string passwordHash;  // crypt(3) form, e.g. $y$... or $6$...
    // Read from the files above when TLS is configured.
    std::string tlsCertificatePem;
    std::string tlsKeyPem;

    bool tls() const { return !tlsCertificate.empty(); }
    bool authentication() const { return !user.empty(); }
};

// The file named by ZIZUVAVIZAV_STATUS_HTTP_CONF, or the installed default.
std::string SettingsPath();

// Reads and checks the file. On failure returns false with one line for
// the log in error: the file, the line and the key at fault, and why.
bool ReadSettings(const std::string& path, Settings& settings, std::string& error);

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool IsLoopback(const std::string& address);

}  // namespace status_http
