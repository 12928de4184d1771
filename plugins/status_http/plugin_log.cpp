/*
 * Writes each message to standard error or to syslog, deciding afresh on every call: syslog is
 * used when descriptor 2 is closed or is the same character device as /dev/null.
 */
#include "plugin_log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>

namespace status_http {

namespace {

bool StandardErrorIsNull() {
    struct stat err {};
    struct stat null {};
    if (fstat(2, &err) != 0) return true;
    if (stat("/dev/null", &null) != 0) return false;
    return S_ISCHR(err.st_mode) && err.st_rdev == null.st_rdev;
}

}  // namespace

void LogError(const std::string& line) {
    if (StandardErrorIsNull()) {
        syslog(LOG_ERR, "%s", line.c_str());
    } else {
        std::fprintf(stderr, "Error: %s\n", line.c_str());
        std::fflush(stderr);
    }
}

}  // namespace status_http
