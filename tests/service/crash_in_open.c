/* A plugin that crashes the way the environment variable ZV_TEST_CRASH
 * names:
 *   "segv"             Open writes through a null pointer;
 *   "abort"            Open calls abort();
 *   "overflow"         Open recurses until the stack runs out;
 *   "thread-overflow"  the same in the after-load IOCTL call, which runs on
 *                      a thread of the core's.
 * Unset, or anything else: every entry point succeeds. */
#include <stdlib.h>
#include <string.h>

#include "zizuvavizav_plugin.h"

/* Never set: the recursion has an end the compiler cannot rule out. */
static volatile int stopDepth = 0;

static int Chosen(const char* how) {
    const char* chosen = getenv("ZV_TEST_CRASH");
    return chosen != NULL && strcmp(chosen, how) == 0;
}

/* Every frame keeps a buffer that the next one reads, so neither the frames
 * nor the recursion can be optimised away. */
static int Deeper(volatile char* outer, int depth) {
    volatile char frame[1024];
    frame[0] = (char)(outer[0] + 1);
    if (stopDepth != 0 && depth > stopDepth) return frame[0];
    return Deeper(frame, depth + 1) + frame[0];
}

static void Overflow(void) {
    volatile char first[1] = {0};
    (void)Deeper(first, 0);
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    (void)host;
    info->ID = 0xC7A5E000u;
    info->RunsIoctlThread = (uint8_t)Chosen("thread-overflow");
    return 0;
}

int32_t Open(OpenRequest* request, OpenResult* result) {
    (void)request;
    (void)result;
    if (Chosen("segv")) {
        int* volatile nowhere = NULL;
        *nowhere = 1;
    }
    if (Chosen("abort")) abort();
    if (Chosen("overflow")) Overflow();
    return 0;
}

int32_t IOCTL(IoctlRequest* request, IoctlResult* result) {
    (void)result;
    if (request->Operation == IOCTL_AFTER_LOAD && Chosen("thread-overflow")) Overflow();
    return 0;
}

int32_t Close(CloseRequest* request, CloseResult* result) {
    (void)request;
    (void)result;
    return 0;
}

int32_t Unload(UnloadRequest* request, UnloadResult* result) {
    (void)request;
    (void)result;
    return 0;
}
