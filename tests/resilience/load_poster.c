/* A plugin that posts from Load: it starts LOAD_POSTER_THREADS threads
 * there, each posting LOAD_POSTER_EVENTS events on class 0 with the payload
 * "load <thread> <event>", and a request (handle thread << 16 | event) after
 * every tenth. Load returns at once; Open waits for the threads.
 * LoadPosterResult(thread, event) is what the post of that event got
 * (-100 until posted). */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "zizuvavizav_plugin.h"

#define LOAD_POSTER_THREADS 4
#define LOAD_POSTER_EVENTS 500
#define LOAD_POSTER_ID 0x10ADu

static HostCallbackFunction post;
static pthread_t threads[LOAD_POSTER_THREADS];
static int started[LOAD_POSTER_THREADS];
static int results[LOAD_POSTER_THREADS][LOAD_POSTER_EVENTS];

ZIZUVAVIZAV_EXPORT int LoadPosterThreads(void) { return LOAD_POSTER_THREADS; }
ZIZUVAVIZAV_EXPORT int LoadPosterEvents(void) { return LOAD_POSTER_EVENTS; }
ZIZUVAVIZAV_EXPORT int LoadPosterResult(int thread, int event) { return results[thread][event]; }

static int32_t Post(uint32_t source, uint32_t handle, const char* text) {
    EventRecord record;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Source = source;
    record.Handle = handle;
    record.Flags = EVENT_CLASS_0;
    record.Data = (void*)text;
    record.Length = (uint32_t)strlen(text);
    PostResult result = {sizeof result, 1, -100};
    post(&record, &result);
    return result.Result;
}

static void* PostAll(void* argument) {
    const int thread = (int)(intptr_t)argument;
    char text[64];
    for (int event = 0; event < LOAD_POSTER_EVENTS; ++event) {
        snprintf(text, sizeof text, "load %d %d", thread, event);
        results[thread][event] = Post(LOAD_POSTER_ID, 0, text);
        if (event % 10 == 9) Post(0, (uint32_t)(thread << 16 | event), "asked from load");
    }
    return NULL;
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    post = host->Callback;
    info->ID = LOAD_POSTER_ID;
    for (int thread = 0; thread < LOAD_POSTER_THREADS; ++thread) {
        for (int event = 0; event < LOAD_POSTER_EVENTS; ++event) results[thread][event] = -100;
        started[thread] = pthread_create(&threads[thread], NULL, PostAll, (void*)(intptr_t)thread) == 0;
    }
    return 0;
}

int32_t Open(OpenRequest* request, OpenResult* result) {
    (void)request;
    (void)result;
    for (int thread = 0; thread < LOAD_POSTER_THREADS; ++thread)
        if (started[thread]) pthread_join(threads[thread], NULL);
    return 0;
}
