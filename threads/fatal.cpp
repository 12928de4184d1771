#include "threads/fatal.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace zv::threads {

namespace {

std::atomic<bool> toSyslog{false};

}  // namespace

void fatal(int code, const char* message) {
    char line[256];
    int length = std::snprintf(line, sizeof line, "\nInternal [%04x]: %s\n", code, message);
    if (length < 0) length = 0;
    if (length > static_cast<int>(sizeof line) - 1) length = static_cast<int>(sizeof line) - 1;
    // One write(2): stdio buffers or locks may be in any state by now.
    ssize_t ignored = ::write(STDERR_FILENO, line, static_cast<size_t>(length));
    (void)ignored;
    // syslog() takes a lock of its own, which no thread holds for long.
    if (toSyslog.load(std::memory_order_acquire)) syslog(LOG_DAEMON | LOG_CRIT, "Internal [%04x]: %s", code, message);
    ::_exit(1);
}

void fatal_to_syslog(bool on) { toSyslog.store(on, std::memory_order_release); }

}  // namespace zv::threads
