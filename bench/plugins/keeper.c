/*
 * bench keeper: takes events through Write, answers Keep 1 and remembers
 * each payload; releaseAll() then posts one EVENT_RELEASE per payload from
 * the caller's thread, so the benchmark can time releases alone.
 *
 * Write runs on the delivery thread and releaseAll only while no round
 * runs, so the list needs no lock of its own.
 */
#define _POSIX_C_SOURCE 200809L

#include <string.h>

#include "bench_control.h"
#include "zizuvavizav_plugin.h"

static BenchKeeper control;
static HostCallbackFunction post_to_bus;

static uint64_t release_all(void);

ZIZUVAVIZAV_EXPORT void *BenchControlBlock(void) {
    control.releaseAll = release_all;
    return &control;
}

static uint64_t release_all(void) {
    EventRecord record;
    PostResult result;
    uint64_t refused = 0, i;
    const uint64_t count = __atomic_load_n(&control.count, __ATOMIC_ACQUIRE);
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Source = control.id;
    record.Flags = EVENT_RELEASE;
    result.Size = sizeof result;
    result.Version = 1;
    for (i = 0; i < count; ++i) {
        record.Data = control.kept[i];
        result.Result = POST_OK;
        post_to_bus(&record, &result);
        if (result.Result != POST_OK) ++refused;
    }
    __atomic_store_n(&control.count, 0, __ATOMIC_RELEASE);
    return refused;
}

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *host, PluginInfo *info) {
    post_to_bus = host->Callback;
    info->ID = control.id;
    info->SubscriptionMasks[0] = BENCH_EVENT_MASK;
    info->TakesEvents = 1;
    return control.id == 0 ? 1 : 0;
}

ZIZUVAVIZAV_EXPORT int32_t Write(WriteRequest *request, WriteResult *result) {
    const uint64_t count = __atomic_load_n(&control.count, __ATOMIC_RELAXED);
    if (request->Data == NULL || count >= control.capacity) {
        result->Keep = 0;
        return 0;
    }
    control.kept[count] = request->Data;
    __atomic_store_n(&control.count, count + 1, __ATOMIC_RELEASE);
    if (count + 1 == control.target) __atomic_store_n(&control.doneNs, bench_now_ns(), __ATOMIC_RELEASE);
    result->Keep = 1;
    return 0;
}
