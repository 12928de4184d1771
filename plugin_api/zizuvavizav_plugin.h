/*
 * zizuvavizav plugin interface, version 1.
 *
 * The one header shared by the core and every plugin. Valid C99 and C++.
 *
 * A plugin is a shared object in the folder "plugins" beside the core's
 * executable. It exports up to eight functions under the undecorated names
 * Load, Unload, Open, Close, Read, Write, Seek and IOCTL; only Load is
 * required. Every entry point takes a request block and a result block and
 * returns a signed 32-bit integer. Every block begins with Size and Version.
 *
 * Layout. Blocks are plain structs with the platform's natural alignment and
 * no packing. On i386 (the target the interface was defined for) that gives
 * the sizes and offsets pinned below; 32-bit plugins load only into a 32-bit
 * core. On x86_64 pointers widen to 8 bytes and every field after a pointer
 * moves accordingly: EventRecord is 192 bytes, WriteRequest 200, HostInfo 24,
 * ReadRequest 40, IoctlData 24, IoctlRequest 40; blocks without pointers keep
 * their i386 size. The 64-bit layout is this project's own; both are pinned
 * by the static assertions at the end of this file.
 *
 * Before each call the core zero-fills both blocks (padding included), then
 * writes Size (the block's sizeof on the running target), Version and the
 * fields documented below. Blocks live for the duration of the call only:
 * copy what you need later. The core never checks Size or Version of a block
 * a plugin filled in.
 *
 * Threads, in the order the core calls one plugin:
 *   1. Load                on the start-up thread, once.
 *   2. IOCTL operation 1   on a thread of its own right after Load, when the
 *                          plugin set RunsIoctlThread.
 *   3. Open                on the start-up thread, after every plugin loaded.
 *   4. Write, IOCTL 2 / 3  from the one delivery thread, one call at a time.
 *   5. Read                on a new thread per call: once when the core has
 *                          started, then once per matching request. Any
 *                          number may run at once.
 *   6. Close, then Unload  on the thread that stops the core.
 * The core holds none of its locks while it is inside an entry point, so any
 * entry point may call the host callback. On the delivery thread (Write,
 * IOCTL 2 / 3) a post never waits for a request handle: an answer whose
 * handle is still in flight is refused with POST_DROPPED there.
 */
#ifndef ZIZUVAVIZAV_PLUGIN_H
#define ZIZUVAVIZAV_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#define ZIZUVAVIZAV_PLUGIN_API_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- codes -- */

/* Source of every record the core posts itself. */
#define CORE_ID 0x80000000u

/* EventRecord.Flags. Bits 0 to 7 and bit 10 are the nine class bits; class k
 * is matched against PluginInfo.SubscriptionMasks[k]. */
#define EVENT_CLASS_0 0x0001u
#define EVENT_CLASS_1 0x0002u
#define EVENT_CLASS_2 0x0004u
#define EVENT_CLASS_3 0x0008u
#define EVENT_CLASS_4 0x0010u
#define EVENT_CLASS_5 0x0020u
#define EVENT_CLASS_6 0x0040u
#define EVENT_CLASS_7 0x0080u
#define EVENT_NOTIFY_OTHERS 0x0100u /* IOCTL 2 to every plugin but the source */
#define EVENT_RELEASE 0x0200u       /* whole word: a payload release */
#define EVENT_CLASS_8 0x0400u
#define EVENT_NOTIFY_ALL 0x0800u /* IOCTL 3 to every plugin not served by 2 */
#define EVENT_CANCEL 0x1000u     /* whole word, Source 0: a cancellation */

/* PostResult.Result */
#define POST_OK 0
#define POST_DROPPED 1
#define POST_NO_MEMORY (-1)

/* IoctlRequest.Operation */
#define IOCTL_AFTER_LOAD 1
#define IOCTL_NOTIFY_OTHERS 2
#define IOCTL_NOTIFY_ALL 3

/* EntryKind: positions in the lookup order of the entry points. */
#define ENTRY_KIND_LOAD 0u
#define ENTRY_KIND_UNLOAD 1u
#define ENTRY_KIND_OPEN 2u
#define ENTRY_KIND_CLOSE 3u
#define ENTRY_KIND_READ 4u
#define ENTRY_KIND_WRITE 5u
#define ENTRY_KIND_SEEK 6u
#define ENTRY_KIND_IOCTL 7u
#define ENTRY_KIND_COUNT 8u

/* Exported names, in lookup order. */
#define ENTRY_NAME_LOAD "Load"
#define ENTRY_NAME_UNLOAD "Unload"
#define ENTRY_NAME_OPEN "Open"
#define ENTRY_NAME_CLOSE "Close"
#define ENTRY_NAME_READ "Read"
#define ENTRY_NAME_WRITE "Write"
#define ENTRY_NAME_SEEK "Seek"
#define ENTRY_NAME_IOCTL "IOCTL"

/* --------------------------------------------------------------- blocks -- */

/* The two words every block and sub-block begins with. */
typedef struct BlockHeader {
    uint32_t Size;
    uint32_t Version;
} BlockHeader;

/* The 184-byte (i386) bus record. Posters own the record and the buffer Data
 * points to; the core copies what it keeps before the callback returns. */
typedef struct EventRecord {
    uint32_t Size;     /* sizeof(EventRecord) */
    uint32_t Version;  /* 1 */
    uint32_t Length;   /* payload length in bytes */
    void *Data;        /* payload; may be null */
    uint32_t Source;   /* poster's plugin ID, CORE_ID; 0 = request/cancel */
    uint32_t Handle;   /* request handle; 0 in an event that answers nothing */
    uint32_t Flags;    /* EVENT_* */
    uint32_t Address;  /* matched against SubscriptionMasks */
    uint8_t Body[152]; /* passed on unchanged, never interpreted */
} EventRecord;

/* The callback's answer. Callers preset Size 12, Version 1; the callback
 * writes Result only. */
typedef struct PostResult {
    uint32_t Size;
    uint32_t Version;
    int32_t Result; /* POST_OK, POST_DROPPED or POST_NO_MEMORY */
} PostResult;

/* The host callback. Any thread, any time while the core runs; always
 * returns 0, the outcome is in result->Result. */
typedef int32_t (*HostCallbackFunction)(EventRecord *record, PostResult *result);

/* Generic shape of an entry point: request block, result block. */
typedef int32_t (*PluginEntryPoint)(void *request, void *result);

/* Load request, version 2. */
typedef struct HostInfo {
    uint32_t Size;
    uint32_t Version;              /* 2 */
    void *Host;                    /* opaque */
    HostCallbackFunction Callback; /* keep it: the only way to post */
} HostInfo;

/* Load result, version 1: zeroed and preset with Size and Version by the
 * core, filled in by the plugin. */
typedef struct PluginInfo {
    uint32_t Size;
    uint32_t Version;
    uint32_t ID;                   /* unique among the loaded plugins */
    uint32_t SubscriptionMasks[9]; /* [0..7]: EVENT_CLASS_0..7, [8]: _8 */
    uint32_t Reserved1;
    uint8_t RunsIoctlThread; /* IOCTL operation 1 on its own thread */
    uint8_t Reserved2;
    uint8_t TakesRequests; /* Read gets matching requests */
    uint8_t TakesEvents;   /* Write gets matching events */
    uint32_t Reserved3;
    int32_t LoadError; /* nonzero rejects the plugin even if Load returned 0 */
} PluginInfo;

typedef struct OpenRequest {
    uint32_t Size;
    uint32_t Version;
    uint32_t Reserved[3];
} OpenRequest;

typedef struct OpenResult {
    uint32_t Size;
    uint32_t Version;
    uint32_t Reserved[2];
} OpenResult;

typedef struct CloseRequest {
    uint32_t Size;
    uint32_t Version;
    uint32_t Reserved;
} CloseRequest;

typedef struct CloseResult {
    uint32_t Size;
    uint32_t Version;
    int32_t Result; /* not read by the core */
} CloseResult;

typedef struct UnloadRequest {
    uint32_t Size;
    uint32_t Version;
} UnloadRequest;

typedef struct UnloadResult {
    uint32_t Size;
    uint32_t Version;
    int32_t Result; /* not read by the core */
} UnloadResult;

/* One delivered event. From Length on, the fields are those of the
 * EventRecord, in its order. Data is the bus's shared copy: read it, never
 * free or modify it. */
typedef struct WriteRequest {
    uint32_t Size;
    uint32_t Version;
    uint32_t Param; /* 0 */
    uint8_t Flag;   /* 0 */
    uint32_t Length;
    void *Data;
    uint32_t Source;
    uint32_t Handle;
    uint32_t Flags;
    uint32_t Address;
    uint8_t Body[152];
} WriteRequest;

/* Set Keep nonzero to go on using the payload after Write returns; give it
 * back later with an EVENT_RELEASE record. */
typedef struct WriteResult {
    uint32_t Size;
    uint32_t Version;
    uint32_t Reserved[3];
    uint32_t Keep;
} WriteResult;

/* One request (or the initial call, with Length 0, Data null, Handle 0).
 * Data is a private copy for this call, freed when Read returns. */
typedef struct ReadRequest {
    uint32_t Size;
    uint32_t Version;
    uint32_t Param; /* 0 */
    uint8_t Flag;   /* 1 */
    uint32_t Length;
    void *Data;
    uint32_t Handle; /* answer with events carrying this handle */
} ReadRequest;

typedef struct ReadResult {
    uint32_t Size;
    uint32_t Version;
    uint32_t Reserved[3];
} ReadResult;

/* Sub-block of IoctlRequest: the payload of a broadcast (operations 2 and
 * 3); for operation 1 only the header is set (Size 8). */
typedef struct IoctlData {
    uint32_t Size;
    uint32_t Version;
    uint32_t Length;
    void *Data; /* shared copy, as in WriteRequest */
} IoctlData;

typedef struct IoctlRequest {
    uint32_t Size;
    uint32_t Version;
    uint32_t Operation; /* IOCTL_AFTER_LOAD, _NOTIFY_OTHERS, _NOTIFY_ALL */
    struct IoctlData IoctlData;
} IoctlRequest;

/* Keep has the meaning of WriteResult.Keep for operations 2 and 3. */
typedef struct IoctlResult {
    uint32_t Size;
    uint32_t Version;
    uint32_t Operation;
    uint32_t Reserved;
    uint32_t Keep;
    BlockHeader IoctlData; /* preset 8, 1 */
} IoctlResult;

/* ------------------------------------------------------ core statistics -- */

/*
 * Optional extension, version 1: the core's live figures, for plugins that
 * show or export them. A core that offers it exports one function under the
 * name ZIZUVAVIZAV_STATISTICS_SYMBOL. Never link against it: look it up at
 * run time, so that the plugin still loads into a core without it.
 *
 *     ReadStatisticsFunction readStatistics =
 *         (ReadStatisticsFunction)dlsym(RTLD_DEFAULT, ZIZUVAVIZAV_STATISTICS_SYMBOL);
 *
 * A null result means this core has no statistics.
 *
 * Call it from any thread of the plugin between the return of its Load and
 * the start of its Unload (Load itself included). It never blocks the
 * delivery thread and never waits for a plugin call; it may wait briefly
 * for a Load or a Close that is running. Figures are read one by one with
 * no common instant, so two figures may disagree by what happened while
 * they were read; each one alone is exact.
 *
 * The caller owns every block. Preset Size and Version of *core and of each
 * of the first `capacity` elements of plugins (all elements alike); plugins
 * may be null when capacity is 0. The core fills *core and one element per
 * plugin in table order, up to capacity, writes the number of plugins in
 * the table to core->PluginCount, and returns the number of elements filled.
 * It returns -1 and fills nothing when a Size is smaller than version 1's
 * block or a Version is 0. A later core fills only the fields a block's Size
 * covers, so a block of this version keeps working.
 */
#define ZIZUVAVIZAV_STATISTICS_SYMBOL "ZizuvavizavReadStatistics"
#define CORE_STATISTICS_VERSION 1
#define PLUGIN_STATISTICS_VERSION 1
/* Slowest delivery-thread call in each of the last six ten-second periods. */
#define PLUGIN_STATISTICS_PERIODS 6
#define PLUGIN_STATISTICS_PERIOD_MILLIS 10000u
#define PLUGIN_STATISTICS_FILE_BYTES 256

/* Counters count from the core's start and never go back. */
typedef struct CoreStatistics {
    uint32_t Size;
    uint32_t Version;     /* 1 */
    uint32_t PluginCount; /* plugins in the table now */
    uint32_t Reserved;
    uint64_t UptimeMillis;      /* since the core began to start (steady clock) */
    uint64_t EventsPosted;      /* events and answers accepted (POST_OK) */
    uint64_t EventsDelivered;   /* of those, passed on by the delivery thread */
    uint64_t DeliveryCalls;     /* Write and IOCTL 2 / 3 calls made */
    uint64_t PostsDropped;      /* posts of any kind answered POST_DROPPED */
    uint64_t PostsRefused;      /* posts of any kind answered POST_NO_MEMORY */
    uint64_t RequestsPosted;    /* requests accepted */
    uint64_t RequestsFannedOut; /* Read calls started for requests */
    uint64_t CancelsPosted;     /* cancellations accepted */
    uint64_t ReleasesPosted;    /* releases accepted */
    uint64_t DeliveryPasses;    /* records the delivery thread took off the queue */
    uint64_t QueueLength;       /* records queued now */
    uint64_t QueueHighWater;    /* most records ever queued at once */
    uint64_t QueueBytes;        /* bytes counted against the queue limit now */
    uint64_t QueueLimitBytes;   /* the queue limit */
    uint64_t HeldBytes;         /* payload bytes kept by receivers now */
    uint64_t HoldCount;         /* payloads kept by receivers now */
    uint64_t HandlesInFlight;   /* handles with an answer not yet released */
    uint64_t HandlesCancelled;  /* handles cancelled */
    uint64_t HandlesUsed;       /* handles ever registered */
} CoreStatistics;

typedef struct PluginStatistics {
    uint32_t Size;
    uint32_t Version; /* 1 */
    uint32_t ID;
    int32_t OpenCode; /* what Open returned; 0 while not opened */
    uint8_t Opened;   /* 1 once Open returned */
    uint8_t Reserved[3];
    uint32_t LoadMillis;              /* time spent in Load */
    uint32_t OpenMillis;              /* time spent in Open */
    uint32_t CallsRunning;            /* Read and IOCTL 1 calls on their own threads now */
    uint64_t Calls[ENTRY_KIND_COUNT]; /* calls made, indexed by ENTRY_KIND_* */
    uint64_t DeliveryNanos;           /* total time inside Write and IOCTL 2 / 3 */
    /* [0]: the period running now, [1]: the one before, ... 0 = no call. */
    uint64_t SlowestNanos[PLUGIN_STATISTICS_PERIODS];
    char File[PLUGIN_STATISTICS_FILE_BYTES]; /* file name, NUL-terminated, cut
                                                short if longer; raw bytes */
} PluginStatistics;

typedef int32_t (*ReadStatisticsFunction)(CoreStatistics *core, PluginStatistics *plugins, uint32_t capacity);

/* ---------------------------------------------------------- entry points -- */

#if defined(__GNUC__)
#define ZIZUVAVIZAV_EXPORT __attribute__((visibility("default")))
#else
#define ZIZUVAVIZAV_EXPORT
#endif

/* Prototypes for plugin sources: they give a C++ definition C linkage and
 * check its signature. The core defines ZIZUVAVIZAV_HOST and goes without. */
#ifndef ZIZUVAVIZAV_HOST
ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *request, PluginInfo *result);
ZIZUVAVIZAV_EXPORT int32_t Unload(UnloadRequest *request, UnloadResult *result);
ZIZUVAVIZAV_EXPORT int32_t Open(OpenRequest *request, OpenResult *result);
ZIZUVAVIZAV_EXPORT int32_t Close(CloseRequest *request, CloseResult *result);
ZIZUVAVIZAV_EXPORT int32_t Read(ReadRequest *request, ReadResult *result);
ZIZUVAVIZAV_EXPORT int32_t Write(WriteRequest *request, WriteResult *result);
ZIZUVAVIZAV_EXPORT int32_t Seek(void *request, void *result); /* never called */
ZIZUVAVIZAV_EXPORT int32_t IOCTL(IoctlRequest *request, IoctlResult *result);
#endif

/* ------------------------------------------------------------- layout pins -- */

#if defined(__cplusplus)
#define ZIZUVAVIZAV_PIN(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZIZUVAVIZAV_PIN(cond, name) _Static_assert(cond, #name)
#else
#define ZIZUVAVIZAV_PIN(cond, name) typedef char zizuvavizav_pin_##name[(cond) ? 1 : -1]
#endif

#define ZIZUVAVIZAV_AT(type, field, offset) (offsetof(type, field) == (offset))

/* Blocks without pointers: the same on both targets. */
ZIZUVAVIZAV_PIN(sizeof(BlockHeader) == 8, block_header_size);
ZIZUVAVIZAV_PIN(sizeof(PostResult) == 12, post_result_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PostResult, Result, 8), post_result_result);
ZIZUVAVIZAV_PIN(sizeof(PluginInfo) == 64, plugin_info_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginInfo, ID, 8), plugin_info_id);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginInfo, SubscriptionMasks, 12), plugin_info_masks);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginInfo, Reserved1, 48), plugin_info_reserved1);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginInfo, RunsIoctlThread, 52), plugin_info_ioctl);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginInfo, Reserved2, 53), plugin_info_reserved2);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginInfo, TakesRequests, 54), plugin_info_requests);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginInfo, TakesEvents, 55), plugin_info_events);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginInfo, Reserved3, 56), plugin_info_reserved3);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginInfo, LoadError, 60), plugin_info_load_error);
ZIZUVAVIZAV_PIN(sizeof(OpenRequest) == 20, open_request_size);
ZIZUVAVIZAV_PIN(sizeof(OpenResult) == 16, open_result_size);
ZIZUVAVIZAV_PIN(sizeof(CloseRequest) == 12, close_request_size);
ZIZUVAVIZAV_PIN(sizeof(CloseResult) == 12, close_result_size);
ZIZUVAVIZAV_PIN(sizeof(UnloadRequest) == 8, unload_request_size);
ZIZUVAVIZAV_PIN(sizeof(UnloadResult) == 12, unload_result_size);
ZIZUVAVIZAV_PIN(sizeof(WriteResult) == 24, write_result_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteResult, Keep, 20), write_result_keep);
ZIZUVAVIZAV_PIN(sizeof(ReadResult) == 20, read_result_size);
ZIZUVAVIZAV_PIN(sizeof(IoctlResult) == 28, ioctl_result_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlResult, Operation, 8), ioctl_result_operation);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlResult, Keep, 16), ioctl_result_keep);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlResult, IoctlData, 20), ioctl_result_data);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Length, 8), event_length);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Flag, 12), write_flag);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Length, 16), write_length);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(ReadRequest, Flag, 12), read_flag);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(ReadRequest, Length, 16), read_length);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlRequest, Operation, 8), ioctl_operation);
/* The statistics blocks have no pointers and keep every 64-bit field on an
 * 8-byte offset, so both targets share one layout. */
ZIZUVAVIZAV_PIN(sizeof(CoreStatistics) == 176, core_statistics_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(CoreStatistics, UptimeMillis, 16), core_statistics_uptime);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(CoreStatistics, HandlesUsed, 168), core_statistics_handles_used);
ZIZUVAVIZAV_PIN(sizeof(PluginStatistics) == 408, plugin_statistics_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginStatistics, Opened, 16), plugin_statistics_opened);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginStatistics, CallsRunning, 28), plugin_statistics_running);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginStatistics, Calls, 32), plugin_statistics_calls);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginStatistics, DeliveryNanos, 96), plugin_statistics_delivery);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginStatistics, SlowestNanos, 104), plugin_statistics_slowest);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(PluginStatistics, File, 152), plugin_statistics_file);

#if UINTPTR_MAX == 0xFFFFFFFFu
/* i386: the interface as defined. */
ZIZUVAVIZAV_PIN(sizeof(EventRecord) == 184, event_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Data, 12), event_data);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Source, 16), event_source);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Handle, 20), event_handle);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Flags, 24), event_flags);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Address, 28), event_address);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Body, 32), event_body);
ZIZUVAVIZAV_PIN(sizeof(HostInfo) == 16, host_info_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(HostInfo, Host, 8), host_info_host);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(HostInfo, Callback, 12), host_info_callback);
ZIZUVAVIZAV_PIN(sizeof(WriteRequest) == 192, write_request_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Data, 20), write_data);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Source, 24), write_source);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Handle, 28), write_handle);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Flags, 32), write_flags);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Address, 36), write_address);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Body, 40), write_body);
ZIZUVAVIZAV_PIN(sizeof(ReadRequest) == 28, read_request_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(ReadRequest, Data, 20), read_data);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(ReadRequest, Handle, 24), read_handle);
ZIZUVAVIZAV_PIN(sizeof(IoctlData) == 16, ioctl_data_size);
ZIZUVAVIZAV_PIN(sizeof(IoctlRequest) == 28, ioctl_request_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlRequest, IoctlData, 12), ioctl_request_data);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlRequest, IoctlData.Length, 20), ioctl_request_length);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlRequest, IoctlData.Data, 24), ioctl_request_payload);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* x86_64: pointers are 8 bytes and 8-aligned. */
ZIZUVAVIZAV_PIN(sizeof(EventRecord) == 192, event_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Data, 16), event_data);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Source, 24), event_source);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Handle, 28), event_handle);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Flags, 32), event_flags);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Address, 36), event_address);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(EventRecord, Body, 40), event_body);
ZIZUVAVIZAV_PIN(sizeof(HostInfo) == 24, host_info_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(HostInfo, Host, 8), host_info_host);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(HostInfo, Callback, 16), host_info_callback);
ZIZUVAVIZAV_PIN(sizeof(WriteRequest) == 200, write_request_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Data, 24), write_data);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Source, 32), write_source);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Handle, 36), write_handle);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Flags, 40), write_flags);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Address, 44), write_address);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(WriteRequest, Body, 48), write_body);
ZIZUVAVIZAV_PIN(sizeof(ReadRequest) == 40, read_request_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(ReadRequest, Data, 24), read_data);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(ReadRequest, Handle, 32), read_handle);
ZIZUVAVIZAV_PIN(sizeof(IoctlData) == 24, ioctl_data_size);
ZIZUVAVIZAV_PIN(sizeof(IoctlRequest) == 40, ioctl_request_size);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlRequest, IoctlData, 16), ioctl_request_data);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlRequest, IoctlData.Length, 24), ioctl_request_length);
ZIZUVAVIZAV_PIN(ZIZUVAVIZAV_AT(IoctlRequest, IoctlData.Data, 32), ioctl_request_payload);
#else
#error "zizuvavizav plugins are defined for 32-bit and 64-bit address spaces only"
#endif

/* A delivered WriteRequest from Length on is the EventRecord from Length on,
 * byte for byte. */
ZIZUVAVIZAV_PIN(sizeof(WriteRequest) - offsetof(WriteRequest, Length) ==
                    sizeof(EventRecord) - offsetof(EventRecord, Length),
                write_tail_is_event_tail);

#undef ZIZUVAVIZAV_AT

#ifdef __cplusplus
}
#endif

#endif /* ZIZUVAVIZAV_PLUGIN_H */
