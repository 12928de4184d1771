/*
 * bench poster: posting threads of its own, driven in rounds by the
 * benchmark through its BenchPoster block.
 *
 * Open starts the threads (BenchPoster.threads of them), Close stops and
 * joins them. run() hands every thread the round's orders, wakes them and
 * returns once each has posted its perThread records. A thread builds its
 * record once and reuses it and its payload buffer for every post, as the
 * callback allows; with pacing it posts on absolute deadlines, and with
 * stamp it writes the clock into the Body right before each call.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bench_control.h"
#include "zizuvavizav_plugin.h"

enum { MAX_THREADS = 64 };

static BenchPoster control;
static HostCallbackFunction post_to_bus;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t round_started = PTHREAD_COND_INITIALIZER;
static pthread_cond_t round_finished = PTHREAD_COND_INITIALIZER;
static pthread_t threads[MAX_THREADS];
static unsigned thread_count;
static uint64_t round_number; /* guarded by lock */
static unsigned finished;     /* threads done with the current round */
static int stopping;

static void run_round(void);

ZIZUVAVIZAV_EXPORT void *BenchControlBlock(void) {
    control.run = run_round;
    return &control;
}

static void sleep_until(int64_t deadline) {
    struct timespec when;
    when.tv_sec = (time_t)(deadline / 1000000000);
    when.tv_nsec = (long)(deadline % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, NULL) != 0) {
    }
}

/* One thread's share of a round; returns the posts refused. */
static uint64_t post_share(unsigned index, const BenchPoster *orders, uint32_t first_handle, uint8_t *buffer) {
    EventRecord record;
    PostResult result;
    uint64_t refused = 0, i;
    int64_t deadline = bench_now_ns();

    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Address = orders->address;
    if (orders->payload != 0) {
        record.Data = buffer;
        record.Length = orders->payload;
    }
    if (orders->kind == BENCH_POST_EVENTS) {
        record.Source = orders->id;
        record.Flags = EVENT_CLASS_0;
    } else {
        record.Flags = EVENT_CLASS_1;
    }
    result.Size = sizeof result;
    result.Version = 1;

    for (i = 0; i < orders->perThread; ++i) {
        if (orders->pacingNs != 0) {
            deadline += (int64_t)orders->pacingNs;
            sleep_until(deadline);
        }
        if (orders->kind == BENCH_POST_REQUESTS)
            record.Handle = first_handle + (uint32_t)(index * orders->perThread + i);
        if (orders->stamp) {
            const int64_t now = bench_now_ns();
            memcpy(record.Body, &now, sizeof now);
        }
        result.Result = POST_OK;
        post_to_bus(&record, &result);
        if (result.Result != POST_OK) ++refused;
    }
    return refused;
}

static void *posting_thread(void *argument) {
    const unsigned index = (unsigned)(uintptr_t)argument;
    uint64_t seen = 0;
    uint8_t *buffer = NULL;
    uint32_t buffer_size = 0;

    pthread_mutex_lock(&lock);
    for (;;) {
        BenchPoster orders;
        uint32_t first_handle;
        uint64_t refused;
        while (!stopping && round_number == seen) pthread_cond_wait(&round_started, &lock);
        if (stopping) break;
        seen = round_number;
        orders = control;
        first_handle = control.nextHandle;
        pthread_mutex_unlock(&lock);

        if (orders.payload > buffer_size) {
            free(buffer);
            buffer = malloc(orders.payload);
            buffer_size = buffer == NULL ? 0 : orders.payload;
            if (buffer != NULL) memset(buffer, 0xA5, orders.payload);
        }
        refused = buffer_size >= orders.payload ? post_share(index, &orders, first_handle, buffer) : orders.perThread;

        pthread_mutex_lock(&lock);
        control.refused += refused;
        if (++finished == thread_count) pthread_cond_signal(&round_finished);
    }
    pthread_mutex_unlock(&lock);
    free(buffer);
    return NULL;
}

static void run_round(void) {
    pthread_mutex_lock(&lock);
    /* Handle 0 answers nothing and never names a request. */
    if (control.kind == BENCH_POST_REQUESTS && control.nextHandle == 0) control.nextHandle = 1;
    finished = 0;
    ++round_number;
    pthread_cond_broadcast(&round_started);
    while (finished < thread_count) pthread_cond_wait(&round_finished, &lock);
    if (control.kind == BENCH_POST_REQUESTS) control.nextHandle += (uint32_t)(thread_count * control.perThread);
    pthread_mutex_unlock(&lock);
}

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *host, PluginInfo *info) {
    post_to_bus = host->Callback;
    info->ID = control.id;
    return control.id == 0 || control.threads == 0 || control.threads > MAX_THREADS ? 1 : 0;
}

ZIZUVAVIZAV_EXPORT int32_t Open(OpenRequest *request, OpenResult *result) {
    unsigned i;
    (void)request;
    (void)result;
    stopping = 0;
    for (i = 0; i < control.threads; ++i) {
        if (pthread_create(&threads[i], NULL, posting_thread, (void *)(uintptr_t)i) != 0) break;
    }
    thread_count = i;
    return thread_count == control.threads ? 0 : 1;
}

ZIZUVAVIZAV_EXPORT int32_t Close(CloseRequest *request, CloseResult *result) {
    unsigned i;
    (void)request;
    (void)result;
    pthread_mutex_lock(&lock);
    stopping = 1;
    pthread_cond_broadcast(&round_started);
    pthread_mutex_unlock(&lock);
    for (i = 0; i < thread_count; ++i) pthread_join(threads[i], NULL);
    thread_count = 0;
    return 0;
}
