/* Posts one event and one request when opened; reports the answers it
 * receives. */
#include <string.h>

#include "e2e_log.h"
#include "zizuvavizav_plugin.h"

#define SENDER_ID 0x5E4Du
#define EVENT_ADDRESS 0x42u
#define REQUEST_HANDLE 0x77u

/* Set by Load and called by Post, so Load has to run before Open. */
static HostCallbackFunction post;

/* The record is zeroed first, so fields not assigned here are zero. Length leaves out the closing
   NUL. */
static void Post(uint32_t source, uint32_t flags, uint32_t handle, const char* text) {
    EventRecord record;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Length = (uint32_t)strlen(text);
    record.Data = (void*)text;
    record.Source = source;
    record.Handle = handle;
    record.Flags = flags;
    record.Address = EVENT_ADDRESS;
    PostResult result = {sizeof result, 1, 0};
    post(&record, &result);
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    post = host->Callback;
    info->ID = SENDER_ID;
    info->SubscriptionMasks[2] = 0xFFFFFFFFu; /* answers come as class 2 */
    info->TakesEvents = 1;
    return 0;
}

int32_t Open(OpenRequest* request, OpenResult* result) {
    (void)request;
    (void)result;
    /* With a source and no handle, this one arrives in the receiver's Write. The next has a handle
       and no source, and arrives in its Read. */
    Post(SENDER_ID, EVENT_CLASS_1, 0, "hello from the sender");
    Post(0, EVENT_CLASS_1, REQUEST_HANDLE, "question from the sender");
    return 0;
}

int32_t Write(WriteRequest* request, WriteResult* result) {
    (void)result;
    /* The receiver copies the request's handle into its answer, which is how the answer is
       recognised here. */
    if (request->Handle == REQUEST_HANDLE) e2e_log("sender", "got answer", request->Data, request->Length);
    return 0;
}
