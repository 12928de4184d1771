/*
 * bench receiver: takes events on its mask through Write and answers
 * Keep 0; bench_receive() counts each delivery, records latency when asked
 * and can hold the delivery thread up.
 *
 * Without an ID from the benchmark it names itself after its file's path,
 * so that many copies load side by side without being opened by the
 * benchmark first (the start and stop rows measure the loader cold).
 * It has no threads and no Close: it stops at once.
 */
#define _GNU_SOURCE /* dladdr */

#include <dlfcn.h>

#include "bench_control.h"
#include "zizuvavizav_plugin.h"

static BenchReceiver control;

ZIZUVAVIZAV_EXPORT void *BenchControlBlock(void) { return &control; }

/* FNV-1a of the path this copy was loaded from; top bit clear and never 0,
 * so it can be neither CORE_ID nor a request's Source. */
static uint32_t id_from_path(void) {
    Dl_info where;
    uint32_t hash = 2166136261u;
    const unsigned char *c;
    if (dladdr((void *)&control, &where) == 0 || where.dli_fname == NULL) return 0x52454356u; /* "RECV" */
    for (c = (const unsigned char *)where.dli_fname; *c != 0; ++c) hash = (hash ^ *c) * 16777619u;
    hash &= 0x7FFFFFFFu;
    return hash == 0 ? 1u : hash;
}

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *host, PluginInfo *info) {
    (void)host;
    info->ID = control.id != 0 ? control.id : id_from_path();
    info->SubscriptionMasks[0] = control.mask != 0 ? control.mask : BENCH_EVENT_MASK;
    info->TakesEvents = 1;
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Write(WriteRequest *request, WriteResult *result) {
    result->Keep = bench_receive(&control, request->Body);
    return 0;
}
