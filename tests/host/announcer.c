/* A plugin that says on standard output that it was loaded and unloaded:
 * "loaded <ID>" and "unloaded <ID>", the ID (ANNOUNCER_ID) in hexadecimal,
 * for tests that run the real executable. */
#include <stdio.h>

#include "zizuvavizav_plugin.h"

static void Say(const char *what) {
    printf("%s %X\n", what, (unsigned)ANNOUNCER_ID);
    fflush(stdout);
}

int32_t Load(HostInfo *request, PluginInfo *result) {
    (void)request;
    result->ID = ANNOUNCER_ID;
    Say("loaded");
    return 0;
}

int32_t Unload(UnloadRequest *request, UnloadResult *result) {
    (void)request;
    (void)result;
    Say("unloaded");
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
