/* The posting side of the bridge benchmark: one thread of its own, started
 * in Open and joined in Close, that posts each round of events the control
 * block orders (see mqtt_control.h). */
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bench_control.h"
#include "mqtt_control.h"
#include "zizuvavizav_plugin.h"

static HostCallbackFunction post;
static MqttBenchControl* control;
static pthread_t poster;
static int posterStarted;

static MqttBenchControl* MapControl(void) {
    const char* path = getenv(MQTT_BENCH_CONTROL_ENV);
    if (path == NULL) return NULL;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return NULL;
    void* block = mmap(NULL, sizeof(MqttBenchControl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    /* The mapping stays valid after its descriptor is closed. */
    close(fd);
    return block == MAP_FAILED ? NULL : (MqttBenchControl*)block;
}

static uint32_t Load32(uint32_t* field) { return __atomic_load_n(field, __ATOMIC_ACQUIRE); }

/* Posts one round from orders read once at the start, reusing one record and one payload buffer;
   only the index and the time stamp change between posts. */
static void PostRound(uint32_t round, unsigned char* payload) {
    uint32_t events = Load32(&control->events);
    uint32_t bytes = Load32(&control->payload);
    int64_t pacing = __atomic_load_n(&control->pacingNs, __ATOMIC_ACQUIRE);
    EventRecord record;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Source = MQTT_BENCH_POSTER_ID;
    record.Flags = EVENT_CLASS_0;
    record.Address = MQTT_BENCH_ADDRESS;
    record.Length = bytes;
    record.Data = bytes > 0 ? payload : NULL;
    memcpy(record.Body + 8, &round, 4);
    uint32_t refused = 0;
    int64_t next = bench_now_ns();
    __atomic_store_n(&control->firstPostNs, next, __ATOMIC_RELEASE);
    for (uint32_t i = 0; i < events; ++i) {
        if (pacing > 0) {
            /* Deadlines advance from the start time, not from the last post, so one late post does
               not shift the rest. With a pacing of 1000000, posts are due 1 ms, 2 ms and 3 ms
               after the start. */
            next += pacing;
            struct timespec at = {(time_t)(next / 1000000000), (long)(next % 1000000000)};
            /* A signal can end the sleep early; repeating it with the same absolute deadline adds
               no drift. */
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) != 0) {
            }
        }
        memcpy(record.Body + 12, &i, 4);
        /* Stamped after the pacing wait, so that the wait does not count as latency. */
        int64_t now = bench_now_ns();
        memcpy(record.Body, &now, 8);
        PostResult result = {sizeof result, 1, POST_OK};
        post(&record, &result);
        if (result.Result != POST_OK) ++refused;
    }
    __atomic_store_n(&control->lastPostNs, bench_now_ns(), __ATOMIC_RELEASE);
    __atomic_store_n(&control->refused, refused, __ATOMIC_RELEASE);
    /* Stored last: whoever reads this round number with acquire order also sees the refused count
       and the last post time. */
    __atomic_store_n(&control->postedRound, round, __ATOMIC_RELEASE);
}

static void* PostingThread(void* unused) {
    (void)unused;
    /* One buffer of 1 MiB serves all rounds, so a round's payload must not exceed that size. */
    unsigned char* payload = calloc(1, 1u << 20);
    if (payload == NULL) return NULL;
    for (uint32_t i = 0; i < (1u << 20); ++i) payload[i] = (unsigned char)(i * 13u);
    /* The round number found at the start counts as done; only a later change starts posting. */
    uint32_t done = Load32(&control->round);
    /* quit is checked between rounds, so a round under way is posted to its end before the thread
       leaves. */
    while (!Load32(&control->quit)) {
        uint32_t round = Load32(&control->round);
        /* Testing for a difference rather than a greater number keeps working when the counter
           wraps. */
        if (round == done) {
            struct timespec pause = {0, 200000};
            nanosleep(&pause, NULL);
            continue;
        }
        PostRound(round, payload);
        done = round;
    }
    free(payload);
    return NULL;
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    post = host->Callback;
    control = MapControl();
    info->ID = MQTT_BENCH_POSTER_ID;
    if (control == NULL) info->LoadError = 1;
    return control == NULL;
}

int32_t Open(OpenRequest* request, OpenResult* result) {
    (void)request;
    (void)result;
    posterStarted = pthread_create(&poster, NULL, PostingThread, NULL) == 0;
    return !posterStarted;
}

int32_t Close(CloseRequest* request, CloseResult* result) {
    (void)request;
    (void)result;
    /* Must precede the join, which would otherwise wait for a thread that keeps polling. */
    __atomic_store_n(&control->quit, 1u, __ATOMIC_RELEASE);
    if (posterStarted) pthread_join(poster, NULL);
    posterStarted = 0;
    return 0;
}

int32_t Unload(UnloadRequest* request, UnloadResult* result) {
    (void)request;
    (void)result;
    /* The posting thread reads this mapping, so Close must have joined it first. */
    if (control != NULL) munmap(control, sizeof *control);
    control = NULL;
    return 0;
}
