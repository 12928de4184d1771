/* Traffic of known count and size for the status plugin's tests. In Open it
 * posts STATUS_TRAFFIC_EVENTS events of STATUS_TRAFFIC_BYTES bytes each to
 * address 0 of class 1 (which reaches every plugin taking class 1 events),
 * and it takes class 1 events itself. It writes the module status document
 * it receives, byte for byte, to $STATUS_TEST_DIR/<its file name>.xml.
 *
 * Its ID comes from its file name, so several copies load side by side; a
 * copy whose name holds "odd" returns 3 from Open and spends
 * STATUS_TRAFFIC_SLOW_MS in its first Write (the slowest call on the
 * delivery thread by far), any other copy keeps the
 * first STATUS_TRAFFIC_KEPT payloads it receives and releases them in
 * Close.
 *
 * In Unload, which comes after every plugin's Close, it records whether
 * anything still accepts connections on 127.0.0.1:$STATUS_TEST_PORT, in
 * $STATUS_TEST_DIR/<its file name>.after-close. */
#define _GNU_SOURCE /* dladdr */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "zizuvavizav_plugin.h"

enum { STATUS_TRAFFIC_EVENTS = 40, STATUS_TRAFFIC_BYTES = 100, STATUS_TRAFFIC_KEPT = 5, STATUS_TRAFFIC_SLOW_MS = 200 };

static HostCallbackFunction post;
static char file_name[512];
static uint32_t own_id;
/* Written by Write on the delivery thread, read by Close after delivery
 * has ended. */
static void* kept[STATUS_TRAFFIC_KEPT];
static int kept_count;
static int slow_done;

static void find_own_name(void) {
    Dl_info info;
    memset(&info, 0, sizeof info);
    if (dladdr((void*)&find_own_name, &info) == 0 || info.dli_fname == NULL) return;
    const char* slash = strrchr(info.dli_fname, '/');
    snprintf(file_name, sizeof file_name, "%s", slash != NULL ? slash + 1 : info.dli_fname);
}

int32_t Load(HostInfo* host, PluginInfo* info) {
    uint32_t hash = 2166136261u;
    post = host->Callback;
    find_own_name();
    for (const char* at = file_name; *at != '\0'; ++at) hash = (hash ^ (unsigned char)*at) * 16777619u;
    own_id = (hash & 0x7FFFFFFFu) | 1u;
    info->ID = own_id;
    info->SubscriptionMasks[1] = 0xFFFFFFFFu;
    info->TakesEvents = 1;
    return 0;
}

int32_t Open(OpenRequest* request, OpenResult* result) {
    unsigned char payload[STATUS_TRAFFIC_BYTES];
    (void)request;
    (void)result;
    memset(payload, 'x', sizeof payload);
    for (int i = 0; i < STATUS_TRAFFIC_EVENTS; ++i) {
        EventRecord record;
        PostResult posted = {sizeof posted, 1, 0};
        memset(&record, 0, sizeof record);
        record.Size = sizeof record;
        record.Version = 1;
        record.Length = sizeof payload;
        record.Data = payload;
        record.Source = 0x10000u; /* any nonzero source makes it an event */
        record.Flags = EVENT_CLASS_1;
        post(&record, &posted);
    }
    return strstr(file_name, "odd") != NULL ? 3 : 0;
}

int32_t Write(WriteRequest* request, WriteResult* result) {
    if (strstr(file_name, "odd") != NULL && !slow_done) {
        struct timespec pause = {0, STATUS_TRAFFIC_SLOW_MS * 1000000L};
        slow_done = 1;
        nanosleep(&pause, NULL);
    }
    if (strstr(file_name, "odd") == NULL && kept_count < STATUS_TRAFFIC_KEPT) {
        kept[kept_count++] = request->Data;
        result->Keep = 1;
    }
    return 0;
}

int32_t Close(CloseRequest* request, CloseResult* result) {
    (void)request;
    (void)result;
    for (int i = 0; i < kept_count; ++i) {
        EventRecord release;
        PostResult posted = {sizeof posted, 1, 0};
        memset(&release, 0, sizeof release);
        release.Size = sizeof release;
        release.Version = 1;
        release.Flags = EVENT_RELEASE;
        release.Data = kept[i];
        release.Source = own_id;
        post(&release, &posted);
    }
    kept_count = 0;
    return 0;
}

int32_t IOCTL(IoctlRequest* request, IoctlResult* result) {
    const char* folder = getenv("STATUS_TEST_DIR");
    char path[1024];
    (void)result;
    if (request->Operation != IOCTL_NOTIFY_OTHERS || folder == NULL) return 0;
    snprintf(path, sizeof path, "%s/%s.xml", folder, file_name);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    ssize_t ignored = write(fd, request->IoctlData.Data, request->IoctlData.Length);
    (void)ignored;
    close(fd);
    return 0;
}

int32_t Unload(UnloadRequest* request, UnloadResult* result) {
    const char* folder = getenv("STATUS_TEST_DIR");
    const char* port = getenv("STATUS_TEST_PORT");
    char path[1024];
    struct sockaddr_in address;
    (void)request;
    (void)result;
    if (folder == NULL || port == NULL) return 0;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)atoi(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    const char* seen = connect(probe, (struct sockaddr*)&address, sizeof address) == 0 ? "listening" : "closed";
    close(probe);
    snprintf(path, sizeof path, "%s/%s.after-close", folder, file_name);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    ssize_t ignored = write(fd, seen, strlen(seen));
    (void)ignored;
    close(fd);
    return 0;
}
