/* Preloaded into the service: records, for every entry the process sends to
 * the system log, the openlog() options in force at that moment, as a line
 * "<options> <text>" appended to the file that ZV_TEST_SYSLOG_RECORD names.
 * Everything reaches the C library unchanged. */
/* The plain declarations, not the checking wrappers that would clash with
 * these definitions. */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

typedef void (*OpenlogFunction)(const char*, int, int);
typedef void (*VsyslogFunction)(int, const char*, va_list);
typedef void (*VsyslogCheckedFunction)(int, int, const char*, va_list);

/* openlog()'s own default. */
static int currentOptions = 0;

static void Record(const char* format, va_list arguments) {
    const char* path = getenv("ZV_TEST_SYSLOG_RECORD");
    if (path == NULL) return;
    char line[2048];
    int length = snprintf(line, sizeof line, "%d ", currentOptions);
    if (length < 0 || (size_t)length >= sizeof line) return;
    vsnprintf(line + length, sizeof line - (size_t)length - 1, format, arguments);
    strcat(line, "\n");
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, strlen(line)) < 0) { /* the line is lost */
    }
    close(fd);
}

__attribute__((visibility("default"))) void openlog(const char* identity, int options, int facility) {
    static OpenlogFunction next = NULL;
    if (next == NULL) next = (OpenlogFunction)dlsym(RTLD_NEXT, "openlog");
    currentOptions = options;
    next(identity, options, facility);
}

__attribute__((visibility("default"))) void vsyslog(int priority, const char* format, va_list arguments) {
    static VsyslogFunction next = NULL;
    if (next == NULL) next = (VsyslogFunction)dlsym(RTLD_NEXT, "vsyslog");
    va_list copy;
    va_copy(copy, arguments);
    Record(format, copy);
    va_end(copy);
    next(priority, format, arguments);
}

__attribute__((visibility("default"))) void syslog(int priority, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsyslog(priority, format, arguments);
    va_end(arguments);
}

__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int flag, const char* format,
                                                          va_list arguments) {
    static VsyslogCheckedFunction next = NULL;
    if (next == NULL) next = (VsyslogCheckedFunction)dlsym(RTLD_NEXT, "__vsyslog_chk");
    va_list copy;
    va_copy(copy, arguments);
    Record(format, copy);
    va_end(copy);
    next(priority, flag, format, arguments);
}

__attribute__((visibility("default"))) void __syslog_chk(int priority, int flag, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    __vsyslog_chk(priority, flag, format, arguments);
    va_end(arguments);
}
