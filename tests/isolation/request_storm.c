/* Floods the bus with requests for itself, each of which starts a Read call
 * that blocks until Close: the calls soon use up every thread the process
 * may have. The flood comes from the initial Read call (handle 0), once the
 * core runs; built with STORM_IN_OPEN, from Open, before the core has
 * released its own threads. Once every request is posted it
 * writes "request_storm: <n> requests posted" to standard output. Close
 * lets the blocked calls go and waits for them to leave (10 s at most). */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "zizuvavizav_plugin.h"

#define STORM_ID 0x5707u
#define STORM_REQUESTS 200

static HostCallbackFunction post;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int closing;
static int inside;

static void Storm(void) {
    for (uint32_t handle = 1; handle <= STORM_REQUESTS; ++handle) {
        EventRecord record;
        memset(&record, 0, sizeof record);
        record.Size = sizeof record;
        record.Version = 1;
        record.Handle = handle;
        record.Flags = EVENT_CLASS_0;
        PostResult result = {sizeof result, 1, 12345};
        post(&record, &result);
    }
    char line[64];
    const int length = snprintf(line, sizeof line, "request_storm: %d requests posted\n", STORM_REQUESTS);
    if (write(STDOUT_FILENO, line, (size_t)length) < 0) { /* only a hint for the test */
    }
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    post = host->Callback;
    info->ID = STORM_ID;
    info->SubscriptionMasks[0] = 0xFFFFFFFFu;
    info->TakesRequests = 1;
    return 0;
}

#ifdef STORM_IN_OPEN
int32_t Open(OpenRequest* request, OpenResult* result) {
    (void)request;
    (void)result;
    Storm();
    return 0;
}
#endif

int32_t Read(ReadRequest* request, ReadResult* result) {
    (void)result;
    if (request->Handle == 0) {
#ifndef STORM_IN_OPEN
        Storm();
#endif
        return 0;
    }
    pthread_mutex_lock(&lock);
    ++inside;
    while (!closing) pthread_cond_wait(&changed, &lock);
    --inside;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t Close(CloseRequest* request, CloseResult* result) {
    (void)request;
    (void)result;
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    pthread_mutex_lock(&lock);
    closing = 1;
    pthread_cond_broadcast(&changed);
    while (inside > 0 && pthread_cond_timedwait(&changed, &lock, &deadline) == 0) {
    }
    pthread_mutex_unlock(&lock);
    return 0;
}
