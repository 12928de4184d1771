/*
 * Runs the real core with the MQTT bridge and a probe plugin, and talks to the probe through two
 * paths given to it in the environment: commands go in through a FIFO, and results come back as
 * lines in a log file. Start returns once the probe has logged that it is open; WaitSubscribed is
 * a separate wait on the bridge's own message. The waiting methods poll text files, so a result is
 * found only once its line has been written.
 */
#include "support/mqtt_site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/wait.h"

std::string BridgeConfigText(const std::string& server, int port, const std::string& extra) {
    std::ostringstream text;
    text << "[broker]\n"
         << "host = 127.0.0.1:" << port << "\n"
         << "keepalive = 5\n"
         << "[bridge]\n"
         << "server = " << server << "\n"
         << "request_timeout = 2\n";
    // The default is added only when the word "outbound" occurs nowhere in extra. What extra holds
    // continues the [bridge] section until it opens another one.
    if (extra.find("outbound") == std::string::npos) text << "outbound = all:0xffffffff\n";
    text << extra;
    return text.str();
}

MqttSite::MqttSite(std::string configuration) : configuration_(std::move(configuration)) {
    fifo_ = core_.root() + "/probe.fifo";
    log_ = core_.root() + "/probe.log";
    // The FIFO must exist before the core starts, since the probe receives only its path.
    mkfifo(fifo_.c_str(), 0600);
    core_.Link(ZV_MQTT_BRIDGE, "mqtt_bridge.so");
    core_.folder().Install("mqtt_probe", "probe.so");
}

bool MqttSite::Start(bool writeConfiguration) {
    // Without this write the core gets the same path but finds whatever is there, be it an earlier
    // file or none.
    if (writeConfiguration) core_.WriteFile("mqtt-bridge.conf", configuration_);
    if (!core_.Start({"ZIZUVAVIZAV_MQTT_BRIDGE_CONF=" + configPath(), "ZV_MQTT_PROBE_LOG=" + log_,
                      "ZV_MQTT_PROBE_COMMANDS=" + fifo_}))
        return false;
    return !WaitForLine({"open"}).empty();
}

bool MqttSite::WaitSubscribed(std::chrono::milliseconds timeout) {
    return core_.WaitForErr("mqtt_bridge: subscribed", timeout);
}

bool MqttSite::Command(const std::string& line) {
    // A non-blocking open for writing fails while a FIFO has no reader, so it is retried for up to
    // ten seconds; a blocking open could hang the test if the probe never came up.
    int fd = -1;
    // The probe holds the FIFO open from its Open on.
    WaitUntil([&] { return (fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
              std::chrono::seconds(10));
    if (fd < 0) return false;
    const std::string text = line + "\n";
    // The line and its newline go out in one write, and a partial write is reported as failure.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

std::vector<std::string> MqttSite::LogLines() const {
    std::vector<std::string> lines;
    std::ifstream file(log_);
    // getline reaches end of file on a last line without a newline, and that line is left out:
    // "a\nb\nc" gives a and b, and c follows in a later read once it is complete.
    std::string line;
    // The core may be writing the last line as it is read (a megabyte of
    // payload takes a while).
    while (std::getline(file, line) && !file.eof()) lines.push_back(line);
    return lines;
}

std::vector<std::string> MqttSite::LinesWith(const std::vector<std::string>& texts) const {
    std::vector<std::string> found;
    for (const std::string& line : LogLines()) {
        // A line must contain every text, in any order. An empty list of texts matches each line.
        bool all = true;
        for (const std::string& text : texts) all = all && line.find(text) != std::string::npos;
        if (all) found.push_back(line);
    }
    return found;
}

std::string MqttSite::WaitForLine(const std::vector<std::string>& texts, std::chrono::milliseconds timeout) const {
    std::string result;
    WaitUntil(
        [&] {
            const std::vector<std::string> lines = LinesWith(texts);
            if (lines.empty()) return false;
            // The earliest match wins, even if it was logged before the call. On time-out the
            // result stays empty, which is what Start tests for.
            result = lines.front();
            return true;
        },
        timeout);
    return result;
}

std::string PatternHex(size_t length) {
    std::string hex(length * 2, '0');
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        // Byte i is (7i + 3) mod 256, so a length of 3 gives 03, 0a, 11, or "030a11". As 7 is odd,
        // 256 bytes in a row hold each value once before the pattern repeats, which makes lost or
        // shifted bytes visible.
        const unsigned byte = (i * 7 + 3) & 0xff;
        hex[2 * i] = digits[byte >> 4];
        hex[2 * i + 1] = digits[byte & 0xf];
    }
    return hex;
}

long BridgeCounter(const std::string& stderrText, const std::string& name) {
    // Takes the last counters line, so the newest figures are read. -1 means that there is no such
    // line or no such name in it.
    const size_t line = stderrText.rfind("mqtt_bridge: counters:");
    if (line == std::string::npos) return -1;
    const size_t end = stderrText.find('\n', line);
    const std::string counters = stderrText.substr(line, end == std::string::npos ? std::string::npos : end - line);
    // The spaces on both sides keep a name from matching inside a longer one. In "mqtt_bridge:
    // counters: sent 12 lost 3", looking for lost finds " lost ", skips its 4 letters and 2 spaces
    // and reads 3.
    const size_t at = counters.find(" " + name + " ");
    if (at == std::string::npos) return -1;
    return std::strtol(counters.c_str() + at + name.size() + 2, nullptr, 10);
}
