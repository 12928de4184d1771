/*
 * heartbeat: a plugin with a thread of its own. The thread starts in Open,
 * posts the event "beat N" every second, and every third beat a request
 * "ping N" for the echo; Close stops it and joins it, so no code of ours
 * runs once the core unloads the library.
 *
 * It takes nothing from the bus (no masks, no byte flags) and exports only
 * Load, Open and Close, so those are all the core calls.
 */
#define _POSIX_C_SOURCE 200809L /* clock_gettime, pthread_condattr_setclock */

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "../example_bus_plan.h"
#include "zizuvavizav_plugin.h"

enum { BEAT_PERIOD_MS = 1000, BEATS_PER_REQUEST = 3 };

static HostCallbackFunction post_to_bus; /* from HostInfo; our only way onto the bus */

/* The beat thread and what stops it. Open and Close run on the core's
 * start-up and stopping threads, never at once, so only stop_requested
 * needs the lock. */
static pthread_t beat_thread;
static int beat_thread_started;
static pthread_mutex_t stop_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t stop_signal;
static int stop_requested;

/* The core copies the record and the payload before the callback returns,
 * so both may live on our stack. */
static int32_t post(uint32_t source, uint32_t handle, uint32_t flags, uint32_t address, const char *text) {
    EventRecord record;
    PostResult result;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Source = source;
    record.Handle = handle;
    record.Flags = flags;
    record.Address = address;
    if (text != NULL) {
        record.Data = (void *)text;
        record.Length = (uint32_t)strlen(text);
    }
    result.Size = sizeof result;
    result.Version = 1;
    result.Result = POST_OK;
    post_to_bus(&record, &result);
    return result.Result;
}

static void add_milliseconds(struct timespec *when, long milliseconds) {
    when->tv_sec += milliseconds / 1000;
    when->tv_nsec += (milliseconds % 1000) * 1000000L;
    if (when->tv_nsec >= 1000000000L) {
        when->tv_sec += 1;
        when->tv_nsec -= 1000000000L;
    }
}

static void *beat_loop(void *unused) {
    unsigned beat = 0;
    struct timespec next_beat;
    char text[32];
    (void)unused;
    clock_gettime(CLOCK_MONOTONIC, &next_beat);

    pthread_mutex_lock(&stop_lock);
    while (!stop_requested) {
        /* Posting without the lock: a request may wait for the previous
         * answer on our handle, and Close must be able to ask us to stop
         * meanwhile. */
        pthread_mutex_unlock(&stop_lock);
        ++beat;
        snprintf(text, sizeof text, "beat %u", beat);
        post(HEARTBEAT_ID, 0, EXAMPLE_EVENT_CLASS, EXAMPLE_ADDRESS(TOPIC_BEAT), text);
        if (beat % BEATS_PER_REQUEST == 0) {
            /* Source 0 makes it a request. Every matching plugin that takes
             * requests gets a Read call; their answers come back as events
             * carrying our handle. */
            snprintf(text, sizeof text, "ping %u", beat);
            post(0, HEARTBEAT_HANDLE, EXAMPLE_REQUEST_CLASS, EXAMPLE_ADDRESS(TOPIC_ECHO_REQUEST), text);
        }
        add_milliseconds(&next_beat, BEAT_PERIOD_MS);

        pthread_mutex_lock(&stop_lock);
        while (!stop_requested && pthread_cond_timedwait(&stop_signal, &stop_lock, &next_beat) != ETIMEDOUT) {
        }
    }
    pthread_mutex_unlock(&stop_lock);
    return NULL;
}

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *host, PluginInfo *info) {
    post_to_bus = host->Callback;
    info->ID = HEARTBEAT_ID;
    return 0;
}

/* A nonzero return is published as this plugin's OpenCode in the module
 * status document; the core keeps the plugin loaded all the same. */
ZIZUVAVIZAV_EXPORT int32_t Open(OpenRequest *request, OpenResult *result) {
    pthread_condattr_t attributes;
    int error;
    (void)request;
    (void)result;
    /* A monotonic clock, so that setting the wall clock neither stalls nor
     * rushes the beat. */
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&stop_signal, &attributes);
    pthread_condattr_destroy(&attributes);
    stop_requested = 0;

    error = pthread_create(&beat_thread, NULL, beat_loop, NULL);
    if (error != 0) {
        pthread_cond_destroy(&stop_signal);
        return error;
    }
    beat_thread_started = 1;
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Close(CloseRequest *request, CloseResult *result) {
    (void)request;
    (void)result;
    if (!beat_thread_started) return 0;
    pthread_mutex_lock(&stop_lock);
    stop_requested = 1;
    pthread_cond_signal(&stop_signal);
    pthread_mutex_unlock(&stop_lock);

    /* The delivery thread has already stopped when Close is called, so an
     * answer still queued on our handle will never be delivered and
     * released, and a request posted behind it would wait forever.
     * Cancelling the handle wakes such a post and drops late answers. */
    post(0, HEARTBEAT_HANDLE, EVENT_CANCEL, 0, NULL);

    pthread_join(beat_thread, NULL);
    beat_thread_started = 0;
    pthread_cond_destroy(&stop_signal);
    return 0;
}
