/*
 * Turns an INI file into a checked BridgeConfig, or into one error message that says where and why
 * it was refused. inih pulls lines through ReadLine and passes each key to Handle, whose Apply
 * checks the value with the Parse and Valid helpers and stores it. ParseState ties these callbacks
 * together and keeps the first refusal with its line. Once parsing is over, ReadBridgeConfig fills
 * in defaults that depend on other keys and checks rules that span several keys, so the order of
 * keys in the file does not matter there.
 */
#include "bridge_config.h"

#include <ini.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mqttbridge {

namespace {

constexpr uint32_t kClassBit[9] = {0x001u, 0x002u, 0x004u, 0x008u, 0x010u, 0x020u, 0x040u, 0x080u, 0x400u};

// The casts to unsigned char matter: isspace is undefined for negative char values, which bytes of
// UTF-8 text can be. Text of spaces alone gives an empty string.
std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Empty items are dropped, so "a,,b," gives a and b, and "," gives an empty list; callers that
// need at least one item check for that themselves.
std::vector<std::string> SplitList(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::string item;
    std::stringstream stream(text);
    while (std::getline(stream, item, separator)) {
        item = Trim(item);
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// Accepts low to high inclusive and writes out only on success. Base 0 lets the text choose its
// notation: "16" and "0x10" are both 16, but a leading zero means octal, so "010" is 8.
bool ParseNumber(const std::string& text, unsigned long long low, unsigned long long high, unsigned long long& out) {
    // strtoull would accept "-1" and wrap it to a huge value, so signs are refused before it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

bool ParseBool(const std::string& text, bool& out) {
    if (text == "yes" || text == "true" || text == "on" || text == "1") return out = true, true;
    if (text == "no" || text == "false" || text == "off" || text == "0") return out = false, true;
    return false;
}

// Takes "all" alone, or a comma list of classes and ranges: "0,2-4" gives 0x001 | 0x004 | 0x008 |
// 0x010 = 0x01D. A reversed range such as "4-2" and a list that names no class are refused. On
// failure bits may already hold part of the list.
bool ParseClassList(const std::string& text, uint32_t& bits) {
    bits = 0;
    if (text == "all") {
        for (uint32_t bit : kClassBit) bits |= bit;
        return true;
    }
    for (const std::string& item : SplitList(text, ',')) {
        unsigned long long first = 0, last = 0;
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            if (!ParseNumber(item, 0, 8, first)) return false;
            last = first;
        } else if (!ParseNumber(Trim(item.substr(0, dash)), 0, 8, first) ||
                   !ParseNumber(Trim(item.substr(dash + 1)), 0, 8, last) || last < first) {
            return false;
        }
        for (unsigned long long k = first; k <= last; ++k) bits |= kClassBit[k];
    }
    return bits != 0;
}

// Parses "classes:address" or "classes:mask".
bool ParseClassesAndWord(const std::string& text, uint32_t& bits, uint32_t& word) {
    // Splits at the last colon. A valid class list holds no colon, so text with a second one fails
    // in ParseClassList.
    const size_t colon = text.rfind(':');
    unsigned long long value = 0;
    if (colon == std::string::npos || !ParseClassList(Trim(text.substr(0, colon)), bits) ||
        !ParseNumber(Trim(text.substr(colon + 1)), 0, 0xFFFFFFFFull, value))
        return false;
    word = static_cast<uint32_t>(value);
    return true;
}

// A server name becomes one level of the MQTT topics, so the allowed characters leave out the
// slash and the wildcards + and #.
bool ValidServerName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

// A topic level may hold neither the separator nor a wildcard.
bool ValidPrefix(const std::string& prefix) {
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/') return false;
    for (char c : prefix)
        if (c == '+' || c == '#' || c == '\0') return false;
    // A slash inside the prefix is fine, so "site/a" is two levels; "site//a" is refused for its
    // empty one.
    return prefix.find("//") == std::string::npos;
}

// Splits off a port only when there is exactly one colon: "broker:8883" gives port 8883, while a
// bare IPv6 address such as "::1" is kept whole as the host. Port 0 marks that none was given;
// ReadBridgeConfig replaces it.
bool ParseHost(const std::string& text, BrokerAddress& broker) {
    const size_t colon = text.rfind(':');
    broker.host = text;
    broker.port = 0;
    if (colon != std::string::npos && text.find(':') == colon) {
        unsigned long long port = 0;
        if (!ParseNumber(text.substr(colon + 1), 1, 65535, port)) return false;
        broker.host = text.substr(0, colon);
        broker.port = static_cast<int>(port);
    }
    return !broker.host.empty();
}

bool ParseRemap(const std::string& text, Remap& remap) {
    std::stringstream stream(text);
    std::string range, rest;
    // Exactly two words are allowed: reading a third into rest must fail.
    if (!(stream >> remap.server >> range) || (stream >> rest) || !ValidServerName(remap.server)) return false;
    const size_t slash = range.find('/');
    unsigned long long base = 0, mask = 0;
    if (slash == std::string::npos || !ParseNumber(range.substr(0, slash), 0, 0xFFFFFFFFull, base) ||
        !ParseNumber(range.substr(slash + 1), 1, 0xFFFFFFFFull, mask))
        return false;
    remap.base = static_cast<uint32_t>(base);
    remap.mask = static_cast<uint32_t>(mask);
    // Remapped computes (address & ~mask) | base, so a base bit outside mask would be forced on in
    // each address. With base 0x02000000 and mask 0xFF000000, address 0x01000005 becomes
    // 0x02000005.
    return (remap.base & ~remap.mask) == 0;
}

// The reader inih calls: fgets that keeps count of lines, so that a key's
// own line is known when the handler refuses it.
struct LineReader {
    FILE* file = nullptr;
    int line = 0;
    bool atLineStart = true;
};

char* ReadLine(char* buffer, int size, void* stream) {
    auto* reader = static_cast<LineReader*>(stream);
    char* got = std::fgets(buffer, size, reader->file);
    if (got == nullptr) return nullptr;
    // fgets returns a line longer than the buffer in pieces; only the first piece counts, so line
    // stays the number an editor shows.
    if (reader->atLineStart) ++reader->line;
    const size_t length = std::strlen(got);
    reader->atLineStart = length > 0 && got[length - 1] == '\n';
    return got;
}

struct ParseState {
    BridgeConfig* config = nullptr;
    LineReader* reader = nullptr;
    // 0 means no error so far; ReadLine numbers lines from 1.
    int errorLine = 0;
    int32_t errorCode = 0;
    std::string errorKey;
    std::string errorText;
    bool hostSeen = false, outboundSeen = false;
};

// Keeps only the first refusal, since inih can go on to later keys after one. The line is the one
// ReadLine read last, which is the key being handled. Returns 0, which tells inih that the handler
// refused the key.
int Fail(ParseState& state, int32_t code, const std::string& key, const std::string& text) {
    if (state.errorLine == 0) {
        state.errorLine = state.reader->line;
        state.errorCode = code;
        state.errorKey = key;
        state.errorText = text;
    }
    return 0;
}

// Returns 1 when the key is taken and 0, through Fail, when it is refused. A repeated single-value
// key overwrites the earlier one, while host, outbound and remap lines add up. A refused value may
// leave config partly changed; that is harmless to the result because ReadBridgeConfig then
// returns an error.
int Apply(ParseState& state, const std::string& section, const std::string& name, const std::string& rawValue) {
    BridgeConfig& config = *state.config;
    const std::string key = "[" + section + "] " + name;
    const std::string value = Trim(rawValue);
    unsigned long long number = 0;
    auto bad = [&](const std::string& why) {
        return Fail(state, kConfigBadValue, key, why + ", got \"" + value + "\"");
    };

    if (section == "broker") {
        if (name == "host") {
            if (!state.hostSeen) config.brokers.clear();
            state.hostSeen = true;
            const std::vector<std::string> hosts = SplitList(value, ',');
            if (hosts.empty()) return bad("expected host or host:port");
            for (const std::string& host : hosts) {
                BrokerAddress broker;
                if (!ParseHost(host, broker)) return bad("expected host or host:port (port 1 to 65535)");
                config.brokers.push_back(broker);
            }
        } else if (name == "port") {
            if (!ParseNumber(value, 1, 65535, number)) return bad("expected a port from 1 to 65535");
            config.port = static_cast<int>(number);
        } else if (name == "keepalive") {
            if (!ParseNumber(value, 5, 65535, number)) return bad("expected seconds from 5 to 65535");
            config.keepalive = static_cast<int>(number);
        } else if (name == "username") {
            if (value.empty()) return bad("expected a user name");
            config.username = value;
        } else if (name == "password_file") {
            if (value.empty()) return bad("expected a file name");
            config.passwordFile = value;
        } else if (name == "client_id") {
            if (value.empty() || value.size() > 128) return bad("expected 1 to 128 characters");
            config.clientId = value;
        } else if (name == "password") {
            // Goes to Fail directly because bad quotes the value, and Load writes the message to
            // the log.
            return Fail(state, kConfigUnknownKey, key,
                        "not offered: put the password into a file of its own and name it in password_file");
        } else {
            return Fail(state, kConfigUnknownKey, key, "unknown key");
        }
    } else if (section == "tls") {
        if (name == "ca_file" || name == "cert_file" || name == "key_file") {
            if (value.empty()) return bad("expected a file name");
            (name == "ca_file" ? config.caFile : name == "cert_file" ? config.certFile : config.keyFile) = value;
        } else if (name == "verify") {
            if (!ParseBool(value, config.verify)) return bad("expected yes or no");
        } else {
            return Fail(state, kConfigUnknownKey, key, "unknown key");
        }
    } else if (section == "bridge") {
        if (name == "server") {
            if (!ValidServerName(value)) return bad("expected 1 to 64 of A-Z a-z 0-9 _ -");
            config.server = value;
        } else if (name == "topic_prefix") {
            if (!ValidPrefix(value)) return bad("expected topic levels without + # or empty levels");
            config.topicPrefix = value;
        } else if (name == "qos") {
            if (!ParseNumber(value, 0, 1, number)) return bad("expected 0 or 1");
            config.qos = static_cast<int>(number);
        } else if (name == "outbound") {
            if (!state.outboundSeen) config.outbound.clear();
            state.outboundSeen = true;
            OutboundRule rule;
            if (!ParseOutboundRule(value, rule)) return bad("expected classes:mask, e.g. 0-7:0xffffffff");
            config.outbound.push_back(rule);
        } else if (name == "inbound") {
            // "all" counts only as the whole value; within a list it is taken as a server name.
            // The last inbound line wins, whichever form it has.
            if (value == "all") {
                config.inboundAll = true;
                config.inbound.clear();
            } else {
                const std::vector<std::string> names = SplitList(value, ',');
                if (names.empty()) return bad("expected all or a comma list of server names");
                for (const std::string& server : names)
                    if (!ValidServerName(server)) return bad("expected all or a comma list of server names");
                config.inboundAll = false;
                config.inbound = names;
            }
        } else if (name == "remap") {
            Remap remap;
            if (!ParseRemap(value, remap)) return bad("expected <server> <address>/<mask>, address inside mask");
            // Remapped uses the first entry whose server matches, so a second remap for the same
            // server has no effect.
            config.remaps.push_back(remap);
        } else if (name == "max_payload") {
            // 0 is allowed and lets only empty payloads through, in both directions.
            if (!ParseNumber(value, 0, 256ull * 1024 * 1024, number)) return bad("expected bytes up to 268435456");
            config.maxPayload = static_cast<uint32_t>(number);
        } else if (name == "queue_limit") {
            if (!ParseNumber(value, 1, 10000000, number)) return bad("expected 1 to 10000000 events");
            config.queueLimit = static_cast<uint32_t>(number);
        } else if (name == "request_timeout") {
            if (!ParseNumber(value, 1, 3600, number)) return bad("expected seconds from 1 to 3600");
            config.requestTimeout = static_cast<uint32_t>(number);
        } else if (name == "request_address") {
            if (!ParseClassesAndWord(value, config.requestClassBits, config.requestAddress))
                return bad("expected classes:address, e.g. 1:0x01000002");
        } else if (name == "plugin_id") {
            // 0 is refused because a record with Source 0 is a request or a cancellation on the
            // bus, not an event.
            if (!ParseNumber(value, 1, 0x7FFFFFFFull, number)) return bad("expected 1 to 0x7fffffff");
            config.pluginId = static_cast<uint32_t>(number);
        } else {
            return Fail(state, kConfigUnknownKey, key, "unknown key");
        }
    } else {
        // Names the section alone, since the key does not matter. A key above the first section
        // header arrives with an empty section name and ends here too.
        return Fail(state, kConfigUnknownKey, "[" + section + "]", "unknown section");
    }
    return 1;
}

int Handle(void* user, const char* section, const char* name, const char* value) {
    return Apply(*static_cast<ParseState*>(user), section, name, value != nullptr ? value : "");
}

const char* CodeName(int32_t code) {
    switch (code) {
        case kConfigUnreadable: return "file unreadable";
        case kConfigSyntax: return "syntax error";
        case kConfigUnknownKey: return "unknown key";
        case kConfigBadValue: return "bad value";
        case kConfigMissing: return "missing key";
        case kConfigFileNamed: return "named file unreadable";
        default: return "client setup";
    }
}

ConfigResult Error(const std::string& where, int32_t code, const std::string& text) {
    return ConfigResult{code,
                        where + ": " + text + " (LoadError " + std::to_string(code) + ": " + CodeName(code) + ")"};
}

bool ReadablePath(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

}  // namespace

bool ParseOutboundRule(const std::string& text, OutboundRule& rule) {
    return ParseClassesAndWord(text, rule.classBits, rule.mask);
}

// The own name is refused before inboundAll is looked at: the event, request and cancel
// subscriptions cover each server, this one included, and its own messages must not be posted back
// here.
bool BridgeConfig::Accepts(const std::string& remote) const {
    if (remote == server) return false;
    if (inboundAll) return true;
    for (const std::string& name : inbound)
        if (name == remote) return true;
    return false;
}

// Parsing errors are settled first, then the keys that depend on others, in a fixed order: the
// server name must be known before the client id is built from it. On failure config is left
// partly filled and must not be used.
ConfigResult ReadBridgeConfig(const std::string& path, BridgeConfig& config) {
    config = BridgeConfig{};
    config.path = path;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return Error(path, kConfigUnreadable, std::string("cannot open: ") + std::strerror(errno));
    LineReader reader;
    reader.file = file;
    ParseState state;
    state.config = &config;
    state.reader = &reader;
    const int syntaxLine = ini_parse_stream(ReadLine, &reader, Handle, &state);
    // Must be asked before fclose. To inih a read error looks like the end of the file, so without
    // this a half-read file could pass as complete.
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) return Error(path, kConfigUnreadable, "read error");
    // inih returns the first line it found wrong, ours or its own.
    if (syntaxLine > 0 && (state.errorLine == 0 || syntaxLine < state.errorLine))
        return Error(path + ":" + std::to_string(syntaxLine), kConfigSyntax,
                     "expected [section], key = value or a comment");
    if (syntaxLine < 0) return Error(path, kConfigUnreadable, "out of memory");
    if (state.errorLine > 0)
        return Error(path + ":" + std::to_string(state.errorLine), state.errorCode,
                     state.errorKey + ": " + state.errorText);

    if (config.brokers.empty()) return Error(path, kConfigMissing, "[broker] host: required, not set");
    // Done after parsing because port may stand below host. With port = 1884, "a, b:8884" becomes
    // a on 1884 and b on 8884.
    for (BrokerAddress& broker : config.brokers)
        if (broker.port == 0) broker.port = config.port;
    if (config.server.empty()) {
        char name[256] = {};
        // The last byte stays zero, so a name that was cut short is still terminated.
        gethostname(name, sizeof name - 1);
        std::string host = name;
        // Keeps the part before the first dot, as a server name may hold none: "node1.example.org"
        // gives "node1".
        host = host.substr(0, host.find('.'));
        if (!ValidServerName(host))
            return Error(path, kConfigMissing,
                         "[bridge] server: not set, and the host name \"" + host + "\" is no valid server name");
        config.server = host;
    }
    // The broker keeps the session under this id across reconnects, so it has to be stable, and
    // distinct for each bridge: a second client with the same id makes the broker drop the first.
    if (config.clientId.empty()) config.clientId = "zizuvavizav-" + config.server;
    if (!config.passwordFile.empty()) {
        if (config.username.empty())
            return Error(path, kConfigMissing, "[broker] username: required when password_file is set");
        std::ifstream secret(config.passwordFile);
        if (!secret)
            return Error(path, kConfigFileNamed,
                         "[broker] password_file: cannot read " + config.passwordFile + ": " + std::strerror(errno));
        // Only the first line is the password. Spaces in it are kept, but the carriage return of a
        // file with Windows line ends is removed. An empty file gives an empty password.
        std::getline(secret, config.password);
        if (!config.password.empty() && config.password.back() == '\r') config.password.pop_back();
    }
    const bool anyTls = !config.caFile.empty() || !config.certFile.empty() || !config.keyFile.empty();
    // UsesTls looks at ca_file alone, so a certificate or key without it would otherwise connect
    // without TLS.
    if (anyTls && config.caFile.empty()) return Error(path, kConfigMissing, "[tls] ca_file: required for TLS");
    if (config.certFile.empty() != config.keyFile.empty())
        return Error(path, kConfigMissing, "[tls] cert_file and key_file: set both or neither");
    // The pairs hold references to config's strings, not copies. Testing the files here gives an
    // error that names the key, where the MQTT client would only refuse its settings later, in
    // SetUpClient.
    for (const auto& [key, file] : {std::pair<const char*, const std::string&>{"[tls] ca_file", config.caFile},
                                    {"[tls] cert_file", config.certFile},
                                    {"[tls] key_file", config.keyFile}})
        if (!file.empty() && !ReadablePath(file))
            return Error(path, kConfigFileNamed, std::string(key) + ": cannot read " + file);
    return {};
}

}  // namespace mqttbridge
