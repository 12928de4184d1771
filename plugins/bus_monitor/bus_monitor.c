/*
 * bus_monitor: one line on standard output for every delivery it receives,
 * the tool to reach for when you want to see the traffic of a running core.
 *
 * It asks for everything: all nine masks open with TakesEvents (every event
 * reaches Write), TakesRequests (every request reaches Read, on a thread of
 * its own), and IOCTL, which gets both broadcasts without any mask test.
 * Each line shows what the core passed to that entry point:
 *
 *   monitor: Write source=0x42454154 (BEAT) handle=0x00000000 flags=CLASS_0
 *            address=0x01000001 data=0x55d4c0 length=6 text="beat 1"
 *   monitor: Read handle=0x42454154 data=0x7f10a8 length=6 text="ping 3"
 *   monitor: IOCTL 2 flags=NOTIFY_OTHERS data=0x55d6e0 length=412 text="<?xml..."
 *
 * (one line each). A broadcast carries only its payload, and a request only
 * its handle and payload, so those lines show no more. A payload of
 * printable text is shown quoted and escaped; anything else as its first
 * bytes in hex.
 *
 * Standard output only, never the system log: as a service the core's
 * standard output is /dev/null, so an enabled monitor cannot flood a
 * production log. It does cost a formatted write per delivery on the
 * delivery thread, and a full pipe on standard output stalls that thread:
 * enable it to watch, not for good.
 */
#define _POSIX_C_SOURCE 200809L /* flockfile */

#include <stdio.h>
#include <string.h>

#include "../example_bus_plan.h"
#include "zizuvavizav_plugin.h"

enum {
    TEXT_SHOWN_AT_MOST = 2048, /* payload characters per line */
    HEX_SHOWN_AT_MOST = 16     /* payload bytes per line */
};

static const struct {
    uint32_t bit;
    const char *name;
} flag_names[] = {
    {EVENT_CLASS_0, "CLASS_0"}, {EVENT_CLASS_1, "CLASS_1"},
    {EVENT_CLASS_2, "CLASS_2"}, {EVENT_CLASS_3, "CLASS_3"},
    {EVENT_CLASS_4, "CLASS_4"}, {EVENT_CLASS_5, "CLASS_5"},
    {EVENT_CLASS_6, "CLASS_6"}, {EVENT_CLASS_7, "CLASS_7"},
    {EVENT_CLASS_8, "CLASS_8"}, {EVENT_NOTIFY_OTHERS, "NOTIFY_OTHERS"},
    {EVENT_RELEASE, "RELEASE"}, {EVENT_NOTIFY_ALL, "NOTIFY_ALL"},
    {EVENT_CANCEL, "CANCEL"},
};

/* Every print_* below writes to stdout with the stream locked by the
 * caller, so that lines from Write and from concurrent Read calls never
 * interleave. */

static void print_flags(uint32_t flags) {
    const char *separator = "";
    size_t i;
    fputs(" flags=", stdout);
    if (flags == 0) fputc('0', stdout);
    for (i = 0; i < sizeof flag_names / sizeof flag_names[0]; ++i) {
        if ((flags & flag_names[i].bit) == 0) continue;
        printf("%s%s", separator, flag_names[i].name);
        separator = "|";
        flags &= ~flag_names[i].bit;
    }
    if (flags != 0) printf("%s0x%08X", separator, (unsigned)flags); /* bits without a name */
}

/* IDs made of four letters or digits ("BEAT") are shown as such too. */
static void print_source(uint32_t source) {
    char letters[5];
    int i;
    printf(" source=0x%08X", (unsigned)source);
    for (i = 0; i < 4; ++i) {
        char c = (char)((source >> (24 - 8 * i)) & 0xFF);
        int readable = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!readable) return;
        letters[i] = c;
    }
    letters[4] = '\0';
    printf(" (%s)", letters);
}

/* Printable ASCII with tabs and line breaks; a C string's closing NUL is
 * allowed as the very last byte. */
static int is_text(const unsigned char *bytes, uint32_t length) {
    uint32_t i;
    if (length > 0 && bytes[length - 1] == '\0') --length;
    if (length == 0) return 0;
    for (i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r') return 0;
    }
    return 1;
}

static void print_payload(const void *data, uint32_t length) {
    const unsigned char *bytes = data;
    uint32_t shown, i;
    printf(" data=%p length=%u", data, (unsigned)length);
    if (data == NULL || length == 0) {
        fputs(" (no payload)", stdout);
        return;
    }
    if (is_text(bytes, length)) {
        if (bytes[length - 1] == '\0') --length;
        shown = length < TEXT_SHOWN_AT_MOST ? length : TEXT_SHOWN_AT_MOST;
        fputs(" text=\"", stdout);
        for (i = 0; i < shown; ++i) {
            switch (bytes[i]) { /* one delivery stays on one line */
                case '\n': fputs("\\n", stdout); break;
                case '\r': fputs("\\r", stdout); break;
                case '\t': fputs("\\t", stdout); break;
                case '"': fputs("\\\"", stdout); break;
                case '\\': fputs("\\\\", stdout); break;
                default: fputc(bytes[i], stdout);
            }
        }
        fputc('"', stdout);
    } else {
        shown = length < HEX_SHOWN_AT_MOST ? length : HEX_SHOWN_AT_MOST;
        fputs(" hex=", stdout);
        for (i = 0; i < shown; ++i) printf(i == 0 ? "%02x" : " %02x", bytes[i]);
    }
    if (shown < length) printf(" (+%u more)", (unsigned)(length - shown));
}

/* Ends the line and hands the stream back; flushed at once so that a pipe
 * reader sees each delivery as it happens. */
static void end_line(void) {
    fputc('\n', stdout);
    fflush(stdout);
    funlockfile(stdout);
}

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *host, PluginInfo *info) {
    int k;
    (void)host; /* the monitor only listens: it never posts, so it needs no callback */
    info->ID = MONITOR_ID;
    for (k = 0; k < 9; ++k) info->SubscriptionMasks[k] = 0xFFFFFFFFu; /* every pattern matches */
    info->TakesEvents = 1;
    info->TakesRequests = 1;
    return 0;
}

/* The delivery thread, one call at a time. Keep stays 0: the line is
 * printed before returning, so the payload is not needed afterwards. */
ZIZUVAVIZAV_EXPORT int32_t Write(WriteRequest *event, WriteResult *result) {
    (void)result;
    flockfile(stdout);
    fputs("monitor: Write", stdout);
    print_source(event->Source);
    printf(" handle=0x%08X", (unsigned)event->Handle);
    print_flags(event->Flags);
    printf(" address=0x%08X", (unsigned)event->Address);
    print_payload(event->Data, event->Length);
    end_line();
    return 0;
}

/* A thread of its own per call, any number at once: once when the core has
 * started (handle 0, no payload), then once per request. Data is a private
 * copy that the core frees when Read returns. */
ZIZUVAVIZAV_EXPORT int32_t Read(ReadRequest *request, ReadResult *result) {
    (void)result;
    flockfile(stdout);
    printf("monitor: Read handle=0x%08X", (unsigned)request->Handle);
    print_payload(request->Data, request->Length);
    end_line();
    return 0;
}

/* Broadcasts, from the delivery thread: operation 2 for EVENT_NOTIFY_OTHERS
 * (the core's module status document arrives so), 3 for EVENT_NOTIFY_ALL. */
ZIZUVAVIZAV_EXPORT int32_t IOCTL(IoctlRequest *request, IoctlResult *result) {
    (void)result;
    if (request->Operation != IOCTL_NOTIFY_OTHERS && request->Operation != IOCTL_NOTIFY_ALL) return 0;
    flockfile(stdout);
    printf("monitor: IOCTL %u", (unsigned)request->Operation);
    print_flags(request->Operation == IOCTL_NOTIFY_OTHERS ? EVENT_NOTIFY_OTHERS : EVENT_NOTIFY_ALL);
    print_payload(request->IoctlData.Data, request->IoctlData.Length);
    end_line();
    return 0;
}

/* Open, Close and Unload have nothing to do here; an entry point a plugin
 * does not export is simply not called. */
