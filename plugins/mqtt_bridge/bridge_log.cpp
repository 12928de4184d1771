#include "bridge_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace mqttbridge {

namespace {

std::atomic<bool> toSystemLog{false};

// Standard error goes nowhere: closed, or the null device.
bool StandardErrorIsGone() {
    struct stat error {
    }, null{};
    if (fstat(STDERR_FILENO, &error) != 0) return true;
    return stat("/dev/null", &null) == 0 && S_ISCHR(error.st_mode) && error.st_rdev == null.st_rdev;
}

}  // namespace

void ChooseLogTarget() { toSystemLog = StandardErrorIsGone(); }

void Log(int priority, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (toSystemLog) {
        syslog(priority, "mqtt_bridge: %s", text);
        return;
    }
    // One write per line, so that lines of several threads never mix.
    char line[1100];
    const int length = std::snprintf(line, sizeof line, "mqtt_bridge: %s\n", text);
    if (length > 0) std::fwrite(line, 1, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1, stderr);
}

}  // namespace mqttbridge
