/* A plugin that keeps every payload it receives and never releases one,
 * against the holds contract. It takes events on class 5 only, at any
 * address; HoarderKept counts what it kept. */
#include <stdatomic.h>

#include "zizuvavizav_plugin.h"

static atomic_uint kept;

ZIZUVAVIZAV_EXPORT unsigned HoarderKept(void) { return atomic_load(&kept); }

int32_t Load(HostInfo* host, PluginInfo* info) {
    (void)host;
    info->ID = 0x40A4;
    info->SubscriptionMasks[5] = 0xFFFFFFFFu;
    info->TakesEvents = 1;
    return 0;
}

int32_t Write(WriteRequest* request, WriteResult* result) {
    if (request->Data == NULL) return 0;
    atomic_fetch_add(&kept, 1);
    result->Keep = 1;
    return 0;
}
