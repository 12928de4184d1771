/* A plugin that appends a line for each of Load, Open, Close and Unload to
 * "plugin-calls.log" in the folder above its plugins folder, so that a test
 * can follow a service it cannot look into. Load also notes the working
 * directory and the file-creation mask it runs under. A line that cannot
 * be written (the folder is not the service's to write) is left out. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zizuvavizav_plugin.h"

static void Note(const char* line) {
    Dl_info self;
    char path[PATH_MAX];
    if (dladdr((void*)&Note, &self) == 0 || self.dli_fname == NULL) return;
    /* <folder>/plugins/<this>.so -> <folder>/plugin-calls.log */
    snprintf(path, sizeof path, "%s", self.dli_fname);
    for (int cut = 0; cut < 2; ++cut) {
        char* slash = strrchr(path, '/');
        if (slash == NULL) return;
        *slash = '\0';
    }
    strncat(path, "/plugin-calls.log", sizeof path - strlen(path) - 1);
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const size_t length = strlen(line);
    if (write(fd, line, length) != (ssize_t)length) { /* the line is lost */
    }
    close(fd);
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    (void)host;
    char line[PATH_MAX + 64];
    char directory[PATH_MAX];
    const mode_t mask = umask(0);
    umask(mask);
    if (getcwd(directory, sizeof directory) == NULL) strcpy(directory, "?");
    snprintf(line, sizeof line, "Load umask=%03o cwd=%s\n", (unsigned)mask, directory);
    Note(line);
    info->ID = 0x5E7C0001u;
    return 0;
}

int32_t Open(OpenRequest* request, OpenResult* result) {
    (void)request;
    (void)result;
    Note("Open\n");
    return 0;
}

int32_t Close(CloseRequest* request, CloseResult* result) {
    (void)request;
    (void)result;
    Note("Close\n");
    return 0;
}

int32_t Unload(UnloadRequest* request, UnloadResult* result) {
    (void)request;
    (void)result;
    Note("Unload\n");
    return 0;
}
