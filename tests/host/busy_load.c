/* A plugin whose Load starts a thread that goes on running this library's
 * own code for a while after Load has returned, then prints
 * "spun <path of this library>" on standard output. Load reports ID
 * BUSY_ID and LoadError BUSY_LOAD_ERROR. Unload, when the core calls it,
 * waits (bounded) for the thread to finish. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <time.h>

#include "zizuvavizav_plugin.h"

enum { kRounds = 40, kRoundMs = 10 };

static atomic_int finished;
static volatile unsigned sink;

static void *Spin(void *unused) {
    Dl_info self;
    const char *path = dladdr((void *)&Spin, &self) != 0 && self.dli_fname != NULL ? self.dli_fname : "?";
    (void)unused;
    for (int round = 0; round < kRounds; ++round) {
        struct timespec pause = {0, kRoundMs * 1000000L};
        nanosleep(&pause, NULL);
        for (unsigned i = 0; i < 1000; ++i) sink += i;
    }
    printf("spun %s\n", path);
    fflush(stdout);
    atomic_store(&finished, 1);
    return NULL;
}

int32_t Load(HostInfo *request, PluginInfo *result) {
    pthread_t thread;
    pthread_attr_t attributes;
    (void)request;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attributes, &Spin, NULL) != 0) atomic_store(&finished, 1);
    pthread_attr_destroy(&attributes);
    result->ID = BUSY_ID;
    result->LoadError = BUSY_LOAD_ERROR;
    return 0;
}

int32_t Unload(UnloadRequest *request, UnloadResult *result) {
    (void)request;
    (void)result;
    for (int i = 0; i < 1000 && !atomic_load(&finished); ++i) {
        struct timespec pause = {0, 5000000L};
        nanosleep(&pause, NULL);
    }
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
