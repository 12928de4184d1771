/* The receiving side of the bridge benchmark: counts the current round's
 * events that arrive through the bridge and stores each one's latency,
 * from the poster's stamp to entering Write (see mqtt_control.h). */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bench_control.h"
#include "mqtt_control.h"
#include "zizuvavizav_plugin.h"

/* Set by Load and shared with whoever else maps the same file. Write uses it unchecked, so Write
   may run only between a Load that returned 0 and Unload. */
static MqttBenchControl* control;

int32_t Load(HostInfo* host, PluginInfo* info) {
    (void)host;
    const char* path = getenv(MQTT_BENCH_CONTROL_ENV);
    int fd = path != NULL ? open(path, O_RDWR | O_CLOEXEC) : -1;
    if (fd >= 0) {
        void* block = mmap(NULL, sizeof(MqttBenchControl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        /* The mapping outlives its descriptor, so Unload needs just the pointer. */
        close(fd);
        control = block == MAP_FAILED ? NULL : (MqttBenchControl*)block;
    }
    info->ID = MQTT_BENCH_SINK_ID;
    info->SubscriptionMasks[0] = 0xFFFFFFFFu;
    info->TakesEvents = 1;
    if (control == NULL) info->LoadError = 1;
    return control == NULL;
}

int32_t Unload(UnloadRequest* request, UnloadResult* result) {
    (void)request;
    (void)result;
    if (control != NULL) munmap(control, sizeof *control);
    control = NULL;
    return 0;
}

int32_t Write(WriteRequest* request, WriteResult* result) {
    const int64_t now = bench_now_ns();
    (void)result;
    int64_t stamp;
    uint32_t round, index;
    /* Body holds the stamp in bytes 0-7, the round in 8-11 and the index in 12-15. */
    memcpy(&stamp, request->Body, 8);
    memcpy(&round, request->Body + 8, 4);
    memcpy(&index, request->Body + 12, 4);
    /* An event from another round must not help complete this one, so it counts as stale and
       leaves the figures alone. */
    if (round != __atomic_load_n(&control->round, __ATOMIC_ACQUIRE)) {
        __atomic_add_fetch(&control->stale, 1, __ATOMIC_RELAXED);
        return 0;
    }
    if (index < MQTT_BENCH_MAX_SAMPLES) __atomic_store_n(&control->latencyNs[index], now - stamp, __ATOMIC_RELAXED);
    /* With events at 1000, the call that raises the count to 1000 stores the end time. Its
       release, after the acquiring increments, makes the earlier latencies visible to a reader
       that acquires lastReceiveNs. */
    const uint64_t count = __atomic_add_fetch(&control->received, 1, __ATOMIC_ACQ_REL);
    if (count == __atomic_load_n(&control->events, __ATOMIC_ACQUIRE))
        __atomic_store_n(&control->lastReceiveNs, now, __ATOMIC_RELEASE);
    return 0;
}
