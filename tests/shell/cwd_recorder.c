/* A plugin that reports where the core runs. Load appends "load <working
 * directory>" and Unload appends "unload" as lines to the file named by the
 * environment variable ZV_TEST_RECORD; between the two, "<that file>.pid"
 * holds the PID of the process that loaded it, so that a test can stop a
 * run that outlived it. Written in C against the interface header, as a C
 * plugin would be. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zizuvavizav_plugin.h"

static void AppendLine(const char *first, const char *second) {
    const char *path = getenv("ZV_TEST_RECORD");
    FILE *record;
    if (path == NULL) return;
    record = fopen(path, "a");
    if (record == NULL) return;
    fprintf(record, "%s%s%s\n", first, second[0] != '\0' ? " " : "", second);
    fclose(record);
}

/* Writes the PID file, or removes it when pid is 0. */
static void MarkRunning(long pid) {
    const char *path = getenv("ZV_TEST_RECORD");
    char pidPath[4096];
    FILE *file;
    if (path == NULL || strlen(path) + 5 > sizeof pidPath) return;
    strcpy(pidPath, path);
    strcat(pidPath, ".pid");
    if (pid == 0) {
        remove(pidPath);
        return;
    }
    file = fopen(pidPath, "w");
    if (file == NULL) return;
    fprintf(file, "%ld\n", pid);
    fclose(file);
}

int32_t Load(HostInfo *request, PluginInfo *result) {
    char folder[4096];
    (void)request;
    if (getcwd(folder, sizeof folder) == NULL) strcpy(folder, "?");
    MarkRunning((long)getpid());
    AppendLine("load", folder);
    result->ID = 0x5E11u;
    return 0;
}

int32_t Unload(UnloadRequest *request, UnloadResult *result) {
    (void)request;
    (void)result;
    AppendLine("unload", "");
    MarkRunning(0);
    return 0;
}

int32_t Open(OpenRequest *request, OpenResult *result) {
    (void)request;
    (void)result;
    return 0;
}

int32_t Close(CloseRequest *request, CloseResult *result) {
    (void)request;
    (void)result;
    return 0;
}

int32_t IOCTL(IoctlRequest *request, IoctlResult *result) {
    (void)request;
    (void)result;
    return 0;
}
