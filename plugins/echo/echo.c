/*
 * echo: answers requests, and keeps a payload beyond the call that
 * delivered it.
 *
 * Requests: every request on the echo topic reaches Read, on a thread of
 * its own. The echo answers it with one event that carries the request's
 * handle and payload. Answering from Read is what makes this safe: an
 * answer may have to wait until the previous answer for the same handle has
 * been released, and only the delivery thread can finish that, so an answer
 * posted from Write or IOCTL (which run on the delivery thread) for a handle
 * still in flight is refused with POST_DROPPED instead.
 *
 * Holds: every beat reaches Write. The echo keeps the latest beat's payload
 * (Keep = 1, as a cache of the last value would) and gives the one before
 * back with a release record, then posts a notice naming the released
 * address, so that the monitor shows holds and releases too. Close gives
 * back the last one.
 */
#include <stdio.h>
#include <string.h>

#include "../example_bus_plan.h"
#include "zizuvavizav_plugin.h"

static HostCallbackFunction post_to_bus; /* from HostInfo, in Load */

/* The payload we hold. Touched by Write (the delivery thread) and by Close,
 * which the core calls only after the delivery thread has ended: never at
 * once, so no lock. */
static void *kept_beat;

static int32_t post(EventRecord *record) {
    PostResult result;
    result.Size = sizeof result;
    result.Version = 1;
    result.Result = POST_OK;
    record->Size = sizeof *record;
    record->Version = 1;
    post_to_bus(record, &result);
    return result.Result;
}

/* A release names the payload by the address we were given and our own ID
 * as Source, with Flags exactly EVENT_RELEASE. Release each kept payload
 * once: the address may already belong to a new payload afterwards. */
static void release(void *payload) {
    EventRecord record;
    memset(&record, 0, sizeof record);
    record.Source = ECHO_ID;
    record.Flags = EVENT_RELEASE;
    record.Data = payload;
    post(&record);
}

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *host, PluginInfo *info) {
    post_to_bus = host->Callback;
    info->ID = ECHO_ID;
    info->SubscriptionMasks[0] = EXAMPLE_EVENTS(TOPIC_BEAT);           /* beats, as events */
    info->SubscriptionMasks[1] = EXAMPLE_REQUESTS(TOPIC_ECHO_REQUEST); /* echo requests */
    info->TakesEvents = 1;
    info->TakesRequests = 1;
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Read(ReadRequest *request, ReadResult *result) {
    EventRecord answer;
    (void)result;
    /* Handle 0 is the core's initial call, made once at start: nothing was
     * asked, and an event with Handle 0 would answer nothing anyway. */
    if (request->Handle == 0) return 0;

    memset(&answer, 0, sizeof answer);
    answer.Source = ECHO_ID;
    answer.Handle = request->Handle;
    answer.Flags = EXAMPLE_EVENT_CLASS;
    answer.Address = EXAMPLE_ADDRESS(TOPIC_ECHO_ANSWER);
    /* Data is a private copy that lives until we return; the core copies it
     * again for the answer before post returns. */
    answer.Data = request->Data;
    answer.Length = request->Length;
    /* May block here, on our own thread, while an earlier answer for this
     * handle is still held. POST_DROPPED means the requester cancelled the
     * handle: nobody wants the answer any more. */
    post(&answer);
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Write(WriteRequest *event, WriteResult *result) {
    void *replaced = kept_beat;
    EventRecord notice;
    char text[64];
    if (event->Data == NULL) return 0; /* nothing to keep */

    /* The payload is shared with every other receiver: read it, never
     * write or free it. Keep = 1 keeps it valid after we return. */
    kept_beat = event->Data;
    result->Keep = 1;
    if (replaced == NULL) return 0;

    release(replaced);
    /* A plain event (Handle 0) never waits, so posting it from Write is
     * fine; the delivery thread delivers it right after this one. */
    snprintf(text, sizeof text, "released %p", replaced);
    memset(&notice, 0, sizeof notice);
    notice.Source = ECHO_ID;
    notice.Flags = EXAMPLE_EVENT_CLASS;
    notice.Address = EXAMPLE_ADDRESS(TOPIC_ECHO_NOTICE);
    notice.Data = text;
    notice.Length = (uint32_t)strlen(text);
    post(&notice);
    return 0;
}

/* Every hold must be given back while the core can still take the release:
 * Close is the last chance. */
ZIZUVAVIZAV_EXPORT int32_t Close(CloseRequest *request, CloseResult *result) {
    (void)request;
    (void)result;
    if (kept_beat != NULL) release(kept_beat);
    kept_beat = NULL;
    return 0;
}
