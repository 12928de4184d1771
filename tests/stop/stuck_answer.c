/* Leaves a poster waiting on a request handle when the core stops. The
 * first answer for the handle is kept by the plugin's own Write and never
 * released, so the second answer for that handle waits in the host
 * callback for a release that never comes.
 *
 * ON_OWN_THREAD 1: the poster is a thread of the plugin, which Close joins.
 * ON_OWN_THREAD 0: the poster is the Read call of the plugin's own request,
 * which Close waits for (10 s at most).
 *
 * A third of a second after the second answer was posted, when its poster
 * is surely waiting, a thread of the plugin writes "the second answer
 * waits" to standard output. Close and Unload append a line each to the file that
 * ZV_TEST_RECORD names: "Close: second answer <what its post returned>"
 * (-100 while it has not returned) and "Unload". */
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "zizuvavizav_plugin.h"

#define STUCK_ID 0x57AC0001u
#define STUCK_HANDLE 0x57ACu
#define NOT_RETURNED (-100)

static HostCallbackFunction post;
static atomic_int firstKept;
static atomic_int secondPosted;
static atomic_int secondResult = NOT_RETURNED;
static pthread_t poster, hint;
static int posterRuns, hintRuns;

static void Note(const char* line) {
    const char* path = getenv("ZV_TEST_RECORD");
    if (path == NULL) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, strlen(line)) < 0) { /* the line is lost */
    }
    close(fd);
}

static void Pause(long milliseconds) {
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static int32_t Post(uint32_t source, uint32_t flags, const char* text) {
    EventRecord record;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Length = (uint32_t)strlen(text);
    record.Data = (void*)text;
    record.Source = source;
    record.Handle = STUCK_HANDLE;
    record.Flags = flags;
    record.Address = 1;
    PostResult result = {sizeof result, 1, 12345};
    post(&record, &result);
    return result.Result;
}

static void PostBothAnswers(void) {
    if (Post(STUCK_ID, EVENT_CLASS_0, "first answer") != POST_OK) return;
    /* The second answer can wait only once the delivery thread runs, and it
     * surely waits once the first one is kept. */
    for (int i = 0; i < 2000 && !atomic_load(&firstKept); ++i) Pause(5);
    atomic_store(&secondPosted, 1);
    atomic_store(&secondResult, Post(STUCK_ID, EVENT_CLASS_0, "second answer"));
}

static void* PosterThread(void* unused) {
    (void)unused;
    PostBothAnswers();
    return NULL;
}

static void* HintThread(void* unused) {
    (void)unused;
    for (int i = 0; i < 2000 && !atomic_load(&secondPosted); ++i) Pause(5);
    Pause(300);
    static const char line[] = "stuck_answer: the second answer waits\n";
    if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) { /* only a hint for the test */
    }
    return NULL;
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    post = host->Callback;
    info->ID = STUCK_ID;
    info->SubscriptionMasks[0] = 0xFFFFFFFFu;
    info->SubscriptionMasks[1] = 0xFFFFFFFFu;
    info->TakesEvents = 1;
    info->TakesRequests = ON_OWN_THREAD ? 0 : 1;
    return 0;
}

int32_t Open(OpenRequest* request, OpenResult* result) {
    (void)request;
    (void)result;
    /* Registers the handle; in the Read variant it also starts the Read. */
    Post(0, EVENT_CLASS_1, "request");
    hintRuns = pthread_create(&hint, NULL, HintThread, NULL) == 0;
    if (ON_OWN_THREAD) posterRuns = pthread_create(&poster, NULL, PosterThread, NULL) == 0;
    return 0;
}

int32_t Read(ReadRequest* request, ReadResult* result) {
    (void)result;
    if (request->Handle == STUCK_HANDLE) PostBothAnswers();
    return 0;
}

int32_t Write(WriteRequest* request, WriteResult* result) {
    if (request->Handle != STUCK_HANDLE) return 0;
    result->Keep = 1; /* never released */
    atomic_store(&firstKept, 1);
    return 0;
}

int32_t Close(CloseRequest* request, CloseResult* result) {
    (void)request;
    (void)result;
    if (hintRuns) pthread_join(hint, NULL);
    if (posterRuns) pthread_join(poster, NULL);
    for (int i = 0; i < 2000 && atomic_load(&secondResult) == NOT_RETURNED; ++i) Pause(5);
    char line[64];
    snprintf(line, sizeof line, "Close: second answer %d\n", atomic_load(&secondResult));
    Note(line);
    return 0;
}

int32_t Unload(UnloadRequest* request, UnloadResult* result) {
    (void)request;
    (void)result;
    Note("Unload\n");
    return 0;
}
