/* A plugin whose Read calls do not return while the core runs: each one
 * waits until the test lets it go (StuckReadLetGo), which the test does
 * only after the core has stopped. StuckReadsInside counts the calls
 * inside Read. It takes requests on class 0 at any address. */
#include <pthread.h>

#include "zizuvavizav_plugin.h"

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
static int letGo = 0;
static int inside = 0;

ZIZUVAVIZAV_EXPORT int StuckReadsInside(void) {
    pthread_mutex_lock(&lock);
    const int count = inside;
    pthread_mutex_unlock(&lock);
    return count;
}

ZIZUVAVIZAV_EXPORT void StuckReadLetGo(void) {
    pthread_mutex_lock(&lock);
    letGo = 1;
    pthread_cond_broadcast(&wake);
    pthread_mutex_unlock(&lock);
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    (void)host;
    info->ID = 0x57AC;
    info->SubscriptionMasks[0] = 0xFFFFFFFFu;
    info->TakesRequests = 1;
    return 0;
}

int32_t Read(ReadRequest* request, ReadResult* result) {
    (void)request;
    (void)result;
    pthread_mutex_lock(&lock);
    ++inside;
    while (!letGo) pthread_cond_wait(&wake, &lock);
    --inside;
    pthread_mutex_unlock(&lock);
    return 0;
}
