/* The plugin the host callback fuzzer posts to: it keeps nothing, blocks
 * nowhere and posts nothing. It remembers the payload addresses it was
 * handed (FuzzReceivedPayload), so that the fuzzer can post releases of
 * them, and the last fence it saw (FuzzLastFence): a NOTIFY_ALL broadcast
 * whose payload is FUZZ_FENCE_MAGIC followed by a 32-bit number.
 * FUZZ_ID, FUZZ_MASK (every class's mask), FUZZ_EVENTS and FUZZ_REQUESTS
 * come from the build. */
#include <stdatomic.h>
#include <string.h>

#include "zizuvavizav_plugin.h"

#define FUZZ_FENCE_MAGIC 0xFE4CE000u
#define FUZZ_RECEIVED 64

static _Atomic(void*) received[FUZZ_RECEIVED];
static atomic_uint receivedCount;
static atomic_uint lastFence;
static atomic_uint readSink;

ZIZUVAVIZAV_EXPORT void* FuzzReceivedPayload(unsigned index) { return atomic_load(&received[index % FUZZ_RECEIVED]); }
ZIZUVAVIZAV_EXPORT unsigned FuzzLastFence(void) { return atomic_load(&lastFence); }

static void Remember(void* data, uint32_t length) {
    if (data == NULL) return;
    const unsigned slot = atomic_fetch_add(&receivedCount, 1) % FUZZ_RECEIVED;
    atomic_store(&received[slot], data);
    uint32_t words[2];
    if (length == sizeof words) {
        memcpy(words, data, sizeof words);
        if (words[0] == FUZZ_FENCE_MAGIC) atomic_store(&lastFence, words[1]);
    }
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    (void)host;
    info->ID = FUZZ_ID;
    for (int k = 0; k < 9; ++k) info->SubscriptionMasks[k] = FUZZ_MASK;
    info->TakesEvents = FUZZ_EVENTS;
    info->TakesRequests = FUZZ_REQUESTS;
    return 0;
}

int32_t Read(ReadRequest* request, ReadResult* result) {
    (void)result;
    /* A private copy, freed when the call returns: touched from end to end
     * (the sanitizer checks it is Length bytes), kept nowhere. */
    const uint8_t* bytes = (const uint8_t*)request->Data;
    for (uint32_t i = 0; bytes != NULL && i < request->Length; i += 4096) atomic_fetch_xor(&readSink, bytes[i]);
    if (bytes != NULL && request->Length != 0) atomic_fetch_xor(&readSink, bytes[request->Length - 1]);
    return 0;
}

int32_t Write(WriteRequest* request, WriteResult* result) {
    Remember(request->Data, request->Length);
    result->Keep = 0;
    return 0;
}

int32_t IOCTL(IoctlRequest* request, IoctlResult* result) {
    if (request->Operation == IOCTL_NOTIFY_OTHERS || request->Operation == IOCTL_NOTIFY_ALL)
        Remember(request->IoctlData.Data, request->IoctlData.Length);
    result->Keep = 0;
    return 0;
}
