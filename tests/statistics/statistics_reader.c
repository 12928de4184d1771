/* A plugin that reads the core's statistics the way any plugin would:
 * it looks the function up at run time in Load, and keeps working when the
 * core has none.
 *
 * Built twice. As statistics_reader it reads from inside Load, Open and
 * Close and keeps what it got, takes events at every address of class 7
 * and counts them, and offers the function it found to the test
 * (StatisticsReaderFunction and friends). As statistics_printer, for runs
 * of the real executable, its initial Read posts three events to itself,
 * waits for them, reads the figures and prints one line on standard
 * output. */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "zizuvavizav_plugin.h"

#define READER_ID 0x57A7u
#define READER_ADDRESS 0x00000007u

static ReadStatisticsFunction readStatistics;
static HostCallbackFunction post;
static uint32_t writes;

/* What a call from inside an entry point returned, and the core's block. */
typedef struct {
    int32_t result;
    CoreStatistics core;
} Reading;

static Reading atLoad = {-2, {0}}, atOpen = {-2, {0}}, atClose = {-2, {0}};

static void ReadInto(Reading* reading) {
    memset(&reading->core, 0, sizeof reading->core);
    reading->core.Size = sizeof reading->core;
    reading->core.Version = CORE_STATISTICS_VERSION;
    reading->result = readStatistics ? readStatistics(&reading->core, NULL, 0) : -2;
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    /* Never linked against: a core without the function returns null. */
    readStatistics = (ReadStatisticsFunction)dlsym(RTLD_DEFAULT, ZIZUVAVIZAV_STATISTICS_SYMBOL);
    post = host->Callback;
    ReadInto(&atLoad);
    info->ID = READER_ID;
    info->SubscriptionMasks[7] = 0xFFFFFFFFu;
    info->TakesEvents = 1;
#ifdef READER_PRINTS
    info->TakesRequests = 1;
#endif
    return 0;
}

int32_t Open(OpenRequest* request, OpenResult* result) {
    (void)request;
    (void)result;
    ReadInto(&atOpen);
    return 0;
}

int32_t Close(CloseRequest* request, CloseResult* result) {
    (void)request;
    (void)result;
    ReadInto(&atClose);
    return 0;
}

int32_t Write(WriteRequest* request, WriteResult* result) {
    (void)request;
    (void)result;
    __atomic_add_fetch(&writes, 1, __ATOMIC_RELEASE);
    return 0;
}

ZIZUVAVIZAV_EXPORT ReadStatisticsFunction StatisticsReaderFunction(void) { return readStatistics; }
ZIZUVAVIZAV_EXPORT uint32_t StatisticsReaderWrites(void) { return __atomic_load_n(&writes, __ATOMIC_ACQUIRE); }
/* 0: Load, 1: Open, 2: Close. */
ZIZUVAVIZAV_EXPORT int32_t StatisticsReaderReading(int which, CoreStatistics* core) {
    const Reading* reading = which == 0 ? &atLoad : which == 1 ? &atOpen : &atClose;
    *core = reading->core;
    return reading->result;
}

#ifdef READER_PRINTS
static void PostToSelf(void) {
    static const char text[] = "to myself";
    EventRecord record;
    PostResult posted = {sizeof posted, 1, 0};
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Length = sizeof text - 1;
    record.Data = (void*)text;
    record.Source = READER_ID;
    record.Flags = EVENT_CLASS_7;
    record.Address = READER_ADDRESS;
    post(&record, &posted);
}

int32_t Read(ReadRequest* request, ReadResult* result) {
    (void)result;
    if (request->Handle != 0) return 0;
    for (int i = 0; i < 3; ++i) PostToSelf();
    const struct timespec pause = {0, 2000000};
    for (int i = 0; i < 2500 && StatisticsReaderWrites() < 3; ++i) nanosleep(&pause, NULL);

    CoreStatistics core;
    PluginStatistics plugins[4];
    memset(&core, 0, sizeof core);
    core.Size = sizeof core;
    core.Version = CORE_STATISTICS_VERSION;
    memset(plugins, 0, sizeof plugins);
    for (int i = 0; i < 4; ++i) {
        plugins[i].Size = sizeof plugins[i];
        plugins[i].Version = PLUGIN_STATISTICS_VERSION;
    }
    const int32_t filled = readStatistics ? readStatistics(&core, plugins, 4) : -2;
    unsigned long long ownWrites = 0;
    const char* ownFile = "";
    for (int32_t i = 0; i < filled; ++i) {
        if (plugins[i].ID != READER_ID) continue;
        ownWrites = (unsigned long long)plugins[i].Calls[ENTRY_KIND_WRITE];
        ownFile = plugins[i].File;
    }
    /* The executable exports the statistics function alone: its other
     * functions with C linkage stay out of reach. */
    const int otherExported = dlsym(RTLD_DEFAULT, "HostCallback") != NULL;
    printf(
        "statistics reader: found=%d filled=%d plugins=%u posted=%llu own_writes=%llu own_file=%s other_exported=%d\n",
        readStatistics != NULL, (int)filled, (unsigned)core.PluginCount, (unsigned long long)core.EventsPosted,
        ownWrites, ownFile, otherExported);
    fflush(stdout);
    return 0;
}
#endif
