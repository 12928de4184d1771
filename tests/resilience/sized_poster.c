/* A plugin that posts payloads of any size on command, through the host
 * callback it was given in Load: SizedPosterPost(data, length, handle)
 * posts one event on class 0 with that payload (an answer when handle is
 * not 0) and returns what the post got. For tests of payloads at the edges
 * of size, posted as a plugin posts them. */
#include <string.h>

#include "zizuvavizav_plugin.h"

#define SIZED_POSTER_ID 9u

static HostCallbackFunction post;

ZIZUVAVIZAV_EXPORT int32_t SizedPosterPost(const void* data, uint32_t length, uint32_t handle) {
    if (post == NULL) return -100;
    EventRecord record;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Source = SIZED_POSTER_ID;
    record.Handle = handle;
    record.Flags = EVENT_CLASS_0;
    record.Data = (void*)data;
    record.Length = length;
    PostResult result = {sizeof result, 1, -100};
    post(&record, &result);
    return result.Result;
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    post = host->Callback;
    info->ID = SIZED_POSTER_ID;
    return 0;
}

int32_t Unload(UnloadRequest* request, UnloadResult* result) {
    (void)request;
    (void)result;
    post = NULL;
    return 0;
}
