/*
 * A fixture for the bridge's tests: a plugin that posts what the test
 * writes into a FIFO, one command a line, and records every delivery to it
 * in a log file, one line each, with every field and the payload in hex.
 *
 *   event <flags> <address> <handle> <body> <payload>
 *   request <handle> <flags> <address> <payload>
 *   cancel <handle>
 *
 * Numbers are hex; <body> is "-" (zeros) or "fill:<byte>" (every byte);
 * <payload> is "-" (none), "hex:<bytes>" or "pattern:<length>" (byte i is
 * (i * 7 + 3) & 0xff). It answers requests: a payload "answer <n>" gets n
 * answers "answer <i>" (class 2, address 0x01000010); a payload "stream"
 * gets answers "tick <i>" until one is dropped (the handle was cancelled),
 * at most 400 of them.
 *
 * ZV_MQTT_PROBE_LOG names the log, ZV_MQTT_PROBE_COMMANDS the FIFO.
 */
#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "zizuvavizav_plugin.h"

/* Turns text commands from a FIFO into posts on the bus and logs what the bus delivers, so that a
   test can drive and watch a plugin through two files. Load stores the host's callback, which
   every post needs; Open starts the thread that reads commands; Write and Read log deliveries, and
   Read also answers requests through the same post function. Close ends the thread before the
   descriptor goes away, and Unload closes the log, which all of them share under one lock. */
#define PROBE_ID 0x50524F42u /* "PROB" */
#define ANSWER_ADDRESS 0x01000010u

static HostCallbackFunction post_to_bus;
static pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
static FILE *log_file;
static pthread_t command_thread;
static int command_thread_started;
static int stop_requested; /* read and written through the atomics below */

/* The command loop and the stream in Read poll this flag; Open clears it and Close sets it. */
static int stopping(void) { return __atomic_load_n(&stop_requested, __ATOMIC_ACQUIRE); }
static void set_stopping(int value) { __atomic_store_n(&stop_requested, value, __ATOMIC_RELEASE); }
static int command_fd = -1;

/* Text and newline go out under one lock, so lines from the command thread and from deliveries
   never mix. The flush lets a test see the line at once. Without a log file the call does nothing. */
static void log_line(const char *line) {
    pthread_mutex_lock(&log_lock);
    if (log_file != NULL) {
        fputs(line, log_file);
        fputc('\n', log_file);
        fflush(log_file);
    }
    pthread_mutex_unlock(&log_lock);
}

/* Returns a buffer the caller frees: the bytes 0a ff after " body=" give " body=0aff". With length
   0 the data is not read, so it may be NULL, and the prefix stands alone. */
static char *hex_of(const void *data, size_t length, const char *prefix) {
    const unsigned char *bytes = data;
    size_t prefix_length = strlen(prefix);
    char *text = malloc(prefix_length + length * 2 + 1);
    size_t i;
    memcpy(text, prefix, prefix_length);
    for (i = 0; i < length; ++i) sprintf(text + prefix_length + 2 * i, "%02x", bytes[i]);
    text[prefix_length + length * 2] = '\0';
    return text;
}

/* Builds a zeroed record and hands it to the host; a NULL body leaves the record's Body all zeros.
   The result is preset to POST_OK, which is what the caller gets if the callback does not write
   one. */
static int32_t post(uint32_t source, uint32_t handle, uint32_t flags, uint32_t address, const uint8_t *body,
                    const void *data, uint32_t length) {
    EventRecord record;
    PostResult result;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Source = source;
    record.Handle = handle;
    record.Flags = flags;
    record.Address = address;
    if (body != NULL) memcpy(record.Body, body, sizeof record.Body);
    record.Data = (void *)data;
    record.Length = length;
    result.Size = sizeof result;
    result.Version = 1;
    result.Result = POST_OK;
    post_to_bus(&record, &result);
    return result.Result;
}

/* Makes the payload a command line describes ("-", "pattern:<n>" or
 * "hex:<digits>") in a fresh buffer. */
static unsigned char *payload_of(const char *text, uint32_t *length) {
    unsigned char *bytes;
    size_t i, n;
    *length = 0;
    if (strcmp(text, "-") == 0) return NULL;
    if (strncmp(text, "pattern:", 8) == 0) {
        /* The length is decimal, unlike the hex numbers elsewhere in a command: "pattern:4" gives
           03 0a 11 18. */
        n = strtoul(text + 8, NULL, 10);
        bytes = malloc(n ? n : 1);
        for (i = 0; i < n; ++i) bytes[i] = (unsigned char)((i * 7 + 3) & 0xff);
        *length = (uint32_t)n;
        return bytes;
    }
    if (strncmp(text, "hex:", 4) == 0) {
        text += 4;
        /* Two digits make a byte, so an odd last digit is dropped: "hex:abc" gives the single byte
           ab. */
        n = strlen(text) / 2;
        bytes = malloc(n ? n : 1);
        for (i = 0; i < n; ++i) {
            unsigned value = 0;
            sscanf(text + 2 * i, "%2x", &value);
            bytes[i] = (unsigned char)value;
        }
        *length = (uint32_t)n;
        return bytes;
    }
    return NULL;
}

static void run_command(char *line) {
    char kind[16], a[32], b[32], c[32], d[32], e[65536];
    char text[128];
    uint8_t body[152];
    unsigned char *payload;
    uint32_t length;
    int32_t result;
    memset(body, 0, sizeof body);
    /* A blank line is skipped without a log entry. */
    if (sscanf(line, "%15s", kind) != 1) return;
    /* The skipped command word is not counted, so five fields must match. Each width is one less
       than its buffer, leaving room for the terminator. */
    if (strcmp(kind, "event") == 0 && sscanf(line, "%*s %31s %31s %31s %31s %65535s", a, b, c, d, e) == 5) {
        if (strncmp(d, "fill:", 5) == 0) memset(body, (int)strtoul(d + 5, NULL, 16), sizeof body);
        payload = payload_of(e, &length);
        result = post(PROBE_ID, (uint32_t)strtoul(c, NULL, 16), (uint32_t)strtoul(a, NULL, 16),
                      (uint32_t)strtoul(b, NULL, 16), body, payload, length);
        /* The payload lives only until the post returns. */
        free(payload);
    } else if (strcmp(kind, "request") == 0 && sscanf(line, "%*s %31s %31s %31s %65535s", a, b, c, e) == 4) {
        payload = payload_of(e, &length);
        /* Here the handle comes first, while an event line has it third; source 0 goes with
           requests and cancellations. */
        result = post(0, (uint32_t)strtoul(a, NULL, 16), (uint32_t)strtoul(b, NULL, 16), (uint32_t)strtoul(c, NULL, 16),
                      NULL, payload, length);
        free(payload);
    } else if (strcmp(kind, "cancel") == 0 && sscanf(line, "%*s %31s", a) == 1) {
        result = post(0, (uint32_t)strtoul(a, NULL, 16), EVENT_CANCEL, 0, NULL, NULL, 0);
    } else {
        snprintf(text, sizeof text, "bad command %.60s", line);
        log_line(text);
        return;
    }
    /* Logged once the post has returned, so the line of the delivery it caused may come earlier. */
    snprintf(text, sizeof text, "posted %s result=%d", kind, (int)result);
    log_line(text);
}

static void *command_loop(void *unused) {
    /* Static, so that 70000 bytes stay off the thread's stack; only one command thread may run at
       a time. */
    static char line[70000];
    size_t used = 0;
    (void)unused;
    while (!stopping()) {
        struct pollfd ready = {command_fd, POLLIN, 0};
        ssize_t got;
        char *end;
        /* The 50 ms limit bounds how long an idle loop takes to notice that Close wants it to
           stop. */
        if (poll(&ready, 1, 50) <= 0) continue;
        got = read(command_fd, line + used, sizeof line - 1 - used);
        if (got <= 0) continue;
        used += (size_t)got;
        line[used] = '\0';
        /* One read may bring several lines or only part of one; an unfinished line stays in the
           buffer until its newline arrives. */
        while ((end = strchr(line, '\n')) != NULL) {
            *end = '\0';
            run_command(line);
            /* With "cancel 7", a newline and "ca" in the buffer, used falls from 11 to 2, and the
               move takes 3 bytes to carry the terminator along. */
            used -= (size_t)(end + 1 - line);
            memmove(line, end + 1, used + 1);
        }
        if (used == sizeof line - 1) used = 0; /* a line too long for us: dropped */
    }
    return NULL;
}

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *host, PluginInfo *info) {
    const char *log_path = getenv("ZV_MQTT_PROBE_LOG");
    int k;
    post_to_bus = host->Callback;
    info->ID = PROBE_ID;
    for (k = 0; k < 9; ++k) info->SubscriptionMasks[k] = 0xFFFFFFFFu;
    info->TakesEvents = 1;
    info->TakesRequests = 1;
    if (log_path != NULL) log_file = fopen(log_path, "a");
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Open(OpenRequest *request, OpenResult *result) {
    const char *commands = getenv("ZV_MQTT_PROBE_COMMANDS");
    (void)request;
    (void)result;
    /* Without a FIFO the plugin still logs deliveries and answers requests, but no thread starts
       and no "open" line is written. */
    if (commands == NULL) return 0;
    /* Read and write, so that the FIFO never reports its end. */
    command_fd = open(commands, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (command_fd < 0) return errno;
    /* Must come before the thread starts: a flag still set by an earlier Close would end the loop
       at once. */
    set_stopping(0);
    if (pthread_create(&command_thread, NULL, command_loop, NULL) == 0) command_thread_started = 1;
    log_line("open");
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Write(WriteRequest *request, WriteResult *result) {
    char head[160];
    char *body = hex_of(request->Body, sizeof request->Body, " body=");
    /* A NULL Data is logged as an empty payload, while the length field still shows the record's
       own Length. */
    char *payload = hex_of(request->Data, request->Data != NULL ? request->Length : 0, " payload=");
    char *line;
    (void)result;
    snprintf(head, sizeof head, "write source=%08x handle=%08x flags=%08x address=%08x length=%u",
             (unsigned)request->Source, (unsigned)request->Handle, (unsigned)request->Flags, (unsigned)request->Address,
             (unsigned)request->Length);
    line = malloc(strlen(head) + strlen(body) + strlen(payload) + 1);
    strcpy(line, head);
    strcat(line, body);
    strcat(line, payload);
    log_line(line);
    free(line);
    free(body);
    free(payload);
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Read(ReadRequest *request, ReadResult *result) {
    char text[64];
    char *line;
    char *payload = hex_of(request->Data, request->Data != NULL ? request->Length : 0, " payload=");
    uint32_t i, count = 0;
    (void)result;
    snprintf(text, sizeof text, "read handle=%08x", (unsigned)request->Handle);
    line = malloc(strlen(text) + strlen(payload) + 1);
    strcpy(line, text);
    strcat(line, payload);
    log_line(line);
    free(line);
    free(payload);
    /* An answer needs the request's handle, and the payload says which answers to send, so without
       either there is nothing to do. */
    if (request->Handle == 0 || request->Data == NULL) return 0;
    {
        char ask[32];
        /* The payload carries its length and need not end in a zero, so at most 31 bytes are
           copied and terminated here before being read as text. */
        size_t n = request->Length < sizeof ask - 1 ? request->Length : sizeof ask - 1;
        memcpy(ask, request->Data, n);
        ask[n] = '\0';
        if (sscanf(ask, "answer %u", &count) == 1) {
            /* "answer 3" posts "answer 1" to "answer 3"; larger counts stop at 100. */
            for (i = 1; i <= count && i <= 100; ++i) {
                snprintf(text, sizeof text, "answer %u", (unsigned)i);
                post(PROBE_ID, request->Handle, EVENT_CLASS_2, ANSWER_ADDRESS, NULL, text, (uint32_t)strlen(text));
            }
        } else if (strcmp(ask, "stream") == 0) {
            int32_t posted = POST_OK;
            struct timespec pause = {0, 25 * 1000 * 1000};
            /* Read does not return while the stream runs, about ten seconds for all 400 ticks at
               25 ms each. A post that is not POST_OK or a Close ends it sooner. */
            for (i = 1; i <= 400 && posted == POST_OK && !stopping(); ++i) {
                snprintf(text, sizeof text, "tick %u", (unsigned)i);
                posted =
                    post(PROBE_ID, request->Handle, EVENT_CLASS_2, ANSWER_ADDRESS, NULL, text, (uint32_t)strlen(text));
                nanosleep(&pause, NULL);
            }
            snprintf(text, sizeof text, "stream ended result=%d", (int)posted);
            log_line(text);
        }
    }
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Close(CloseRequest *request, CloseResult *result) {
    (void)request;
    (void)result;
    /* The order matters: the flag lets the loop end, the join waits for it, and only then is the
       descriptor closed, since the thread polls and reads it until its end. */
    set_stopping(1);
    if (command_thread_started) pthread_join(command_thread, NULL);
    command_thread_started = 0;
    if (command_fd >= 0) close(command_fd);
    command_fd = -1;
    log_line("close");
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t Unload(UnloadRequest *request, UnloadResult *result) {
    (void)request;
    (void)result;
    pthread_mutex_lock(&log_lock);
    if (log_file != NULL) fclose(log_file);
    /* Cleared under the lock, so that a later log_line finds no file instead of writing to a
       closed one. */
    log_file = NULL;
    pthread_mutex_unlock(&log_lock);
    return 0;
}
