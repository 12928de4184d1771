/*
 * Reads the plugin's INI file into a Settings, or reports a fault with its file and, where known,
 * its line. ReadSettings runs the parser, which pulls lines through ReadLine and passes each key
 * to TakeKey; both work on one shared Reading, which is how the handler knows its line. If the
 * parse found no fault, CheckCombination applies the rules that span several keys and loads the
 * PEM texts. A file that does not exist is no fault and leaves the defaults.
 */
#include "settings.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <ini.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

// Where the package installs it. An installation under another prefix
// names its copy through the environment.
#define STATUS_HTTP_DEFAULT_CONF "/etc/zizuvavizav/status-http.conf"

namespace status_http {

namespace {

// What the INI reader and the key handler share while one file is read.
struct Reading {
    // Opened and closed by ReadSettings; Reading itself releases nothing.
    FILE* file = nullptr;
    unsigned linesDone = 0;    // complete lines handed to the parser
    unsigned currentLine = 0;  // the line the parser works on
    std::string path;
    Settings* settings = nullptr;
    std::string error;                      // the first fault found
    unsigned errorLine = 0;                 // its line
    std::map<std::string, unsigned> lines;  // key -> line it was set on
};

// Hands the parser one line at a time and counts them, since the
// distribution's library reports no line numbers to the handler.
char* ReadLine(char* buffer, int size, void* stream) {
    auto* reading = static_cast<Reading*>(stream);
    reading->currentLine = reading->linesDone + 1;
    char* line = std::fgets(buffer, size, reading->file);
    if (line != nullptr) {
        const size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n') ++reading->linesDone;
    }
    return line;
}

bool Unsigned(const char* text, unsigned long long low, unsigned long long high, unsigned long long& value) {
    const char* end = text + std::strlen(text);
    const auto [stop, code] = std::from_chars(text, end, value);
    // The whole text must be a number: "80x", "-1", "+80", an empty text and a value too large for
    // the type all fail. The value may have been overwritten even when the result is false, so use
    // it only on true.
    return code == std::errc() && stop == end && stop != text && value >= low && value <= high;
}

std::string Fault(const Reading& reading, unsigned line, const std::string& key, const std::string& why) {
    return "status_http: " + reading.path + ":" + std::to_string(line) + ": key '" + key + "': " + why;
}

// One "key = value" line; false (with the fault noted) stops nothing in the
// parser but fails the reading.
int TakeKey(void* user, const char* section, const char* name, const char* value) {
    auto* reading = static_cast<Reading*>(user);
    Settings& settings = *reading->settings;
    const std::string key = name;
    const unsigned line = reading->currentLine;
    auto fail = [&](const std::string& why) {
        // The parser may go on after a refusal, so later faults must not replace the first. The
        // line is stored with it because ReadSettings compares it with the line the parser
        // reports. Returning 0 is how an inih handler signals an error.
        if (reading->error.empty()) {
            reading->error = Fault(*reading, line, key, why);
            reading->errorLine = line;
        }
        return 0;
    };
    if (section[0] != '\0') return fail(std::string("sections are not used, found [") + section + "]");
    if (reading->lines.count(key) != 0) {
        return fail("set twice (first on line " + std::to_string(reading->lines[key]) + ")");
    }
    // Noted before the value is checked, so a second setting counts as a repeat even if the first
    // was refused. CheckCombination uses the same map to see which keys were set and where.
    reading->lines[key] = line;

    unsigned long long number = 0;
    if (key == "listen_address") {
        // Sixteen bytes hold either address family. The binary form serves only as a check, and
        // the text is what gets stored.
        unsigned char address[16];
        if (inet_pton(AF_INET, value, address) != 1 && inet_pton(AF_INET6, value, address) != 1) {
            return fail(std::string("'") + value + "' is no IPv4 or IPv6 address");
        }
        settings.listenAddress = value;
    } else if (key == "port") {
        if (!Unsigned(value, 1, 65535, number)) return fail(std::string("'") + value + "' is no port (1 to 65535)");
        settings.port = static_cast<uint16_t>(number);
    } else if (key == "connection_limit") {
        if (!Unsigned(value, 1, 4096, number)) return fail(std::string("'") + value + "' is not within 1 to 4096");
        settings.connectionLimit = static_cast<unsigned>(number);
    } else if (key == "request_limit_bytes") {
        if (!Unsigned(value, 4096, 1048576, number)) {
            return fail(std::string("'") + value + "' is not within 4096 to 1048576");
        }
        settings.requestLimitBytes = static_cast<size_t>(number);
    } else if (key == "client_timeout_seconds") {
        if (!Unsigned(value, 1, 3600, number)) return fail(std::string("'") + value + "' is not within 1 to 3600");
        settings.clientTimeoutSeconds = static_cast<unsigned>(number);
    } else if (key == "tls_certificate" || key == "tls_key") {
        // A relative path would depend on the working directory of the process that loads the
        // plugin.
        if (value[0] != '/') return fail("needs an absolute path");
        (key == "tls_certificate" ? settings.tlsCertificate : settings.tlsKey) = value;
    } else if (key == "user") {
        // HTTP Basic separates user and password at the first colon, so a user name containing one
        // could never match.
        if (value[0] == '\0' || std::strchr(value, ':') != nullptr) return fail("must be non-empty, without ':'");
        settings.user = value;
    } else if (key == "password_hash") {
        // The value itself never reaches the log.
        if (crypt_checksalt(value) != CRYPT_SALT_OK || value[0] != '$') {
            // Hashes without a leading '$', such as the traditional DES form, end here too, even
            // where crypt(3) supports them.
            return fail("not a crypt(3) hash this system can check (make one with mkpasswd)");
        }
        settings.passwordHash = value;
    } else {
        return fail("unknown key");
    }
    return 1;
}

bool ReadPem(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    // An empty file counts as unreadable, like a missing one.
    return !text.empty();
}

// The rules between keys, checked once the file is read.
bool CheckCombination(Reading& reading) {
    Settings& settings = *reading.settings;
    auto fail = [&](const std::string& key, const std::string& why) {
        const auto at = reading.lines.find(key);
        // A key that was not set in the file has no line, so the message then names only the file
        // and the key.
        reading.error = at == reading.lines.end() ? "status_http: " + reading.path + ": key '" + key + "': " + why
                                                  : Fault(reading, at->second, key, why);
        return false;
    };
    // True when exactly one of the pair is set. The fault is pinned on the key that is present,
    // since that one has a line to point to.
    if (settings.tlsCertificate.empty() != settings.tlsKey.empty()) {
        return fail(settings.tlsKey.empty() ? "tls_certificate" : "tls_key", "tls_certificate and tls_key go together");
    }
    if (settings.user.empty() != settings.passwordHash.empty()) {
        return fail(settings.user.empty() ? "password_hash" : "user", "user and password_hash go together");
    }
    if (!IsLoopback(settings.listenAddress)) {
        std::string missing;
        for (const char* key : {"tls_certificate", "tls_key", "user", "password_hash"}) {
            if (reading.lines.count(key) == 0) missing += std::string(missing.empty() ? "" : ", ") + key;
        }
        if (!missing.empty()) {
            return fail("listen_address", settings.listenAddress +
                                              " is not a loopback address, so the page needs TLS and a password;"
                                              " missing: " +
                                              missing);
        }
    }
    // Loading the files here makes an unreadable certificate or key a settings fault that names
    // its path.
    if (settings.tls()) {
        if (!ReadPem(settings.tlsCertificate, settings.tlsCertificatePem)) {
            return fail("tls_certificate", "cannot read " + settings.tlsCertificate);
        }
        if (!ReadPem(settings.tlsKey, settings.tlsKeyPem)) return fail("tls_key", "cannot read " + settings.tlsKey);
    }
    return true;
}

}  // namespace

std::string SettingsPath() {
    const char* path = std::getenv("ZIZUVAVIZAV_STATUS_HTTP_CONF");
    // A variable that is set but empty counts as not set.
    return path != nullptr && path[0] != '\0' ? path : STATUS_HTTP_DEFAULT_CONF;
}

bool IsLoopback(const std::string& address) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return bytes[0] == 127;
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(bytes, kLoopback, 16) == 0 || (std::memcmp(bytes, kMapped, 12) == 0 && bytes[12] == 127);
}

bool ReadSettings(const std::string& path, Settings& settings, std::string& error) {
    // Starts from the defaults, so nothing of an earlier reading survives. After a failure the
    // struct may be partly filled and should not be used.
    settings = Settings();
    Reading reading;
    reading.path = path;
    reading.settings = &settings;
    reading.file = std::fopen(path.c_str(), "r");
    if (reading.file == nullptr) {
        if (errno == ENOENT) return true;  // no file: the loopback defaults
        error = "status_http: " + path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    const int bad = ini_parse_stream(ReadLine, &reading, TakeKey, &reading);
    std::fclose(reading.file);
    // The parser reports the first faulty line, a handler's refusal
    // included; a line before the handler's is one it could not parse.
    if (bad > 0 && (reading.error.empty() || static_cast<unsigned>(bad) != reading.errorLine)) {
        reading.error = "status_http: " + path + ":" + std::to_string(bad) +
                        ": malformed line (expected 'key = value', a comment or a blank line)";
    } else if (reading.error.empty() && bad < 0) {
        reading.error = "status_http: " + path + ": cannot read";
    }
    // The result can be ignored because a failed check leaves its message in reading.error, which
    // is tested next.
    if (reading.error.empty()) CheckCombination(reading);
    if (!reading.error.empty()) {
        error = reading.error;
        return false;
    }
    return true;
}

}  // namespace status_http
