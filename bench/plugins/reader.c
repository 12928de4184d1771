/*
 * bench reader: takes requests on its mask and counts the Read calls that
 * carry a request (handle nonzero; the core's initial call has handle 0).
 * The count is taken first thing in Read, so the figure is calls started.
 * Read calls run on threads of their own, any number at once: the count is
 * an atomic increment.
 */
#define _POSIX_C_SOURCE 200809L

#include "bench_control.h"
#include "zizuvavizav_plugin.h"

static BenchReader control;

ZIZUVAVIZAV_EXPORT void *BenchControlBlock(void) { return &control; }

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *host, PluginInfo *info) {
    (void)host;
    info->ID = control.id;
    info->SubscriptionMasks[1] = control.mask != 0 ? control.mask : BENCH_REQUEST_MASK;
    info->TakesRequests = 1;
    return control.id == 0 ? 1 : 0;
}

ZIZUVAVIZAV_EXPORT int32_t Read(ReadRequest *request, ReadResult *result) {
    (void)result;
    if (request->Handle == 0) return 0;
    if (__atomic_add_fetch(&control.calls, 1, __ATOMIC_ACQ_REL) == __atomic_load_n(&control.target, __ATOMIC_RELAXED))
        __atomic_store_n(&control.doneNs, bench_now_ns(), __ATOMIC_RELEASE);
    return 0;
}
