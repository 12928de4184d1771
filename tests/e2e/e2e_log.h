/* Where the end-to-end fixtures report what they saw: one line per call,
 * appended to the file named by ZV_E2E_LOG (a test's setting, not the
 * core's). */
#ifndef E2E_LOG_H
#define E2E_LOG_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void e2e_log(const char* who, const char* what, const void* data, unsigned length) {
    const char* path = getenv("ZV_E2E_LOG");
    if (path == NULL) return;
    char line[4096];
    int n = snprintf(line, sizeof line, "%s %s ", who, what);
    if (n < 0 || (size_t)n >= sizeof line) return;
    size_t used = (size_t)n;
    if (data != NULL) {
        size_t room = sizeof line - used - 1;
        size_t copy = length < room ? length : room;
        memcpy(line + used, data, copy);
        used += copy;
    }
    line[used++] = '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, used);
    (void)ignored;
    close(fd);
}

#endif
