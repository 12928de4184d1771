/* Reports every event and broadcast it receives; answers requests from its
 * Read call, on the call's own thread. */
#include <string.h>

#include "e2e_log.h"
#include "zizuvavizav_plugin.h"

#define RECEIVER_ID 0x4EC0u

static HostCallbackFunction post;

int32_t Load(HostInfo* host, PluginInfo* info) {
    post = host->Callback;
    info->ID = RECEIVER_ID;
    /* Events on class 1 at any address; requests on class 1 too. */
    info->SubscriptionMasks[1] = 0xFFFFFFFFu;
    info->TakesEvents = 1;
    info->TakesRequests = 1;
    return 0;
}

int32_t Write(WriteRequest* request, WriteResult* result) {
    (void)result;
    e2e_log("receiver", "got event", request->Data, request->Length);
    return 0;
}

int32_t IOCTL(IoctlRequest* request, IoctlResult* result) {
    (void)result;
    if (request->Operation == IOCTL_NOTIFY_OTHERS)
        e2e_log("receiver", "got broadcast", request->IoctlData.Data, request->IoctlData.Length);
    return 0;
}

int32_t Read(ReadRequest* request, ReadResult* result) {
    (void)result;
    if (request->Handle == 0) return 0; /* the initial call */
    e2e_log("receiver", "got request", request->Data, request->Length);
    static const char answer[] = "answer from the receiver";
    EventRecord record;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Length = sizeof answer - 1;
    record.Data = (void*)answer;
    record.Source = RECEIVER_ID;
    record.Handle = request->Handle;
    record.Flags = EVENT_CLASS_2;
    PostResult posted = {sizeof posted, 1, 0};
    post(&record, &posted);
    return 0;
}
