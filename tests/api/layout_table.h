/* Every field of every block of the plugin interface with its expected
 * offset and size on i386 and on x86_64, and every block's size. Shared by
 * the C and the C++ side of the layout test (valid C99 and C++).
 *
 * FIELD(block, field, i386 offset, i386 size, x86_64 offset, x86_64 size)
 * BLOCK(block, i386 size, x86_64 size)
 */
#ifndef ZV_TEST_LAYOUT_TABLE_H
#define ZV_TEST_LAYOUT_TABLE_H

/* Rows stand without separators: the macro passed in supplies them, as FIELD_IN_C ends each value
   with a comma. Offsets depend on pointer alignment, 4 on i386 and 8 on x86_64. EventRecord.Length
   ends at 8 + 4 = 12, so Data sits at 12 on i386 but at 16 on x86_64, after 4 bytes of padding,
   and the fields behind it shift too: Source is at 16 and at 24. In CoreStatistics, Reserved at 12
   brings UptimeMillis to 16 on both; without it i386, which aligns 8-byte numbers in a struct to
   4, would put it at 12. */
#define ZV_LAYOUT_FIELDS(FIELD)                             \
    FIELD(BlockHeader, Size, 0, 4, 0, 4)                    \
    FIELD(BlockHeader, Version, 4, 4, 4, 4)                 \
    FIELD(EventRecord, Size, 0, 4, 0, 4)                    \
    FIELD(EventRecord, Version, 4, 4, 4, 4)                 \
    FIELD(EventRecord, Length, 8, 4, 8, 4)                  \
    FIELD(EventRecord, Data, 12, 4, 16, 8)                  \
    FIELD(EventRecord, Source, 16, 4, 24, 4)                \
    FIELD(EventRecord, Handle, 20, 4, 28, 4)                \
    FIELD(EventRecord, Flags, 24, 4, 32, 4)                 \
    FIELD(EventRecord, Address, 28, 4, 36, 4)               \
    FIELD(EventRecord, Body, 32, 152, 40, 152)              \
    FIELD(PostResult, Size, 0, 4, 0, 4)                     \
    FIELD(PostResult, Version, 4, 4, 4, 4)                  \
    FIELD(PostResult, Result, 8, 4, 8, 4)                   \
    FIELD(HostInfo, Size, 0, 4, 0, 4)                       \
    FIELD(HostInfo, Version, 4, 4, 4, 4)                    \
    FIELD(HostInfo, Host, 8, 4, 8, 8)                       \
    FIELD(HostInfo, Callback, 12, 4, 16, 8)                 \
    FIELD(PluginInfo, Size, 0, 4, 0, 4)                     \
    FIELD(PluginInfo, Version, 4, 4, 4, 4)                  \
    FIELD(PluginInfo, ID, 8, 4, 8, 4)                       \
    FIELD(PluginInfo, SubscriptionMasks, 12, 36, 12, 36)    \
    FIELD(PluginInfo, Reserved1, 48, 4, 48, 4)              \
    FIELD(PluginInfo, RunsIoctlThread, 52, 1, 52, 1)        \
    FIELD(PluginInfo, Reserved2, 53, 1, 53, 1)              \
    FIELD(PluginInfo, TakesRequests, 54, 1, 54, 1)          \
    FIELD(PluginInfo, TakesEvents, 55, 1, 55, 1)            \
    FIELD(PluginInfo, Reserved3, 56, 4, 56, 4)              \
    FIELD(PluginInfo, LoadError, 60, 4, 60, 4)              \
    FIELD(OpenRequest, Size, 0, 4, 0, 4)                    \
    FIELD(OpenRequest, Version, 4, 4, 4, 4)                 \
    FIELD(OpenRequest, Reserved, 8, 12, 8, 12)              \
    FIELD(OpenResult, Size, 0, 4, 0, 4)                     \
    FIELD(OpenResult, Version, 4, 4, 4, 4)                  \
    FIELD(OpenResult, Reserved, 8, 8, 8, 8)                 \
    FIELD(CloseRequest, Size, 0, 4, 0, 4)                   \
    FIELD(CloseRequest, Version, 4, 4, 4, 4)                \
    FIELD(CloseRequest, Reserved, 8, 4, 8, 4)               \
    FIELD(CloseResult, Size, 0, 4, 0, 4)                    \
    FIELD(CloseResult, Version, 4, 4, 4, 4)                 \
    FIELD(CloseResult, Result, 8, 4, 8, 4)                  \
    FIELD(UnloadRequest, Size, 0, 4, 0, 4)                  \
    FIELD(UnloadRequest, Version, 4, 4, 4, 4)               \
    FIELD(UnloadResult, Size, 0, 4, 0, 4)                   \
    FIELD(UnloadResult, Version, 4, 4, 4, 4)                \
    FIELD(UnloadResult, Result, 8, 4, 8, 4)                 \
    FIELD(WriteRequest, Size, 0, 4, 0, 4)                   \
    FIELD(WriteRequest, Version, 4, 4, 4, 4)                \
    FIELD(WriteRequest, Param, 8, 4, 8, 4)                  \
    FIELD(WriteRequest, Flag, 12, 1, 12, 1)                 \
    FIELD(WriteRequest, Length, 16, 4, 16, 4)               \
    FIELD(WriteRequest, Data, 20, 4, 24, 8)                 \
    FIELD(WriteRequest, Source, 24, 4, 32, 4)               \
    FIELD(WriteRequest, Handle, 28, 4, 36, 4)               \
    FIELD(WriteRequest, Flags, 32, 4, 40, 4)                \
    FIELD(WriteRequest, Address, 36, 4, 44, 4)              \
    FIELD(WriteRequest, Body, 40, 152, 48, 152)             \
    FIELD(WriteResult, Size, 0, 4, 0, 4)                    \
    FIELD(WriteResult, Version, 4, 4, 4, 4)                 \
    FIELD(WriteResult, Reserved, 8, 12, 8, 12)              \
    FIELD(WriteResult, Keep, 20, 4, 20, 4)                  \
    FIELD(ReadRequest, Size, 0, 4, 0, 4)                    \
    FIELD(ReadRequest, Version, 4, 4, 4, 4)                 \
    FIELD(ReadRequest, Param, 8, 4, 8, 4)                   \
    FIELD(ReadRequest, Flag, 12, 1, 12, 1)                  \
    FIELD(ReadRequest, Length, 16, 4, 16, 4)                \
    FIELD(ReadRequest, Data, 20, 4, 24, 8)                  \
    FIELD(ReadRequest, Handle, 24, 4, 32, 4)                \
    FIELD(ReadResult, Size, 0, 4, 0, 4)                     \
    FIELD(ReadResult, Version, 4, 4, 4, 4)                  \
    FIELD(ReadResult, Reserved, 8, 12, 8, 12)               \
    FIELD(IoctlData, Size, 0, 4, 0, 4)                      \
    FIELD(IoctlData, Version, 4, 4, 4, 4)                   \
    FIELD(IoctlData, Length, 8, 4, 8, 4)                    \
    FIELD(IoctlData, Data, 12, 4, 16, 8)                    \
    FIELD(IoctlRequest, Size, 0, 4, 0, 4)                   \
    FIELD(IoctlRequest, Version, 4, 4, 4, 4)                \
    FIELD(IoctlRequest, Operation, 8, 4, 8, 4)              \
    FIELD(IoctlRequest, IoctlData, 12, 16, 16, 24)          \
    FIELD(IoctlRequest, IoctlData.Size, 12, 4, 16, 4)       \
    FIELD(IoctlRequest, IoctlData.Version, 16, 4, 20, 4)    \
    FIELD(IoctlRequest, IoctlData.Length, 20, 4, 24, 4)     \
    FIELD(IoctlRequest, IoctlData.Data, 24, 4, 32, 8)       \
    FIELD(IoctlResult, Size, 0, 4, 0, 4)                    \
    FIELD(IoctlResult, Version, 4, 4, 4, 4)                 \
    FIELD(IoctlResult, Operation, 8, 4, 8, 4)               \
    FIELD(IoctlResult, Reserved, 12, 4, 12, 4)              \
    FIELD(IoctlResult, Keep, 16, 4, 16, 4)                  \
    FIELD(IoctlResult, IoctlData, 20, 8, 20, 8)             \
    FIELD(IoctlResult, IoctlData.Size, 20, 4, 20, 4)        \
    FIELD(IoctlResult, IoctlData.Version, 24, 4, 24, 4)     \
    FIELD(CoreStatistics, Size, 0, 4, 0, 4)                 \
    FIELD(CoreStatistics, Version, 4, 4, 4, 4)              \
    FIELD(CoreStatistics, PluginCount, 8, 4, 8, 4)          \
    FIELD(CoreStatistics, Reserved, 12, 4, 12, 4)           \
    FIELD(CoreStatistics, UptimeMillis, 16, 8, 16, 8)       \
    FIELD(CoreStatistics, EventsPosted, 24, 8, 24, 8)       \
    FIELD(CoreStatistics, EventsDelivered, 32, 8, 32, 8)    \
    FIELD(CoreStatistics, DeliveryCalls, 40, 8, 40, 8)      \
    FIELD(CoreStatistics, PostsDropped, 48, 8, 48, 8)       \
    FIELD(CoreStatistics, PostsRefused, 56, 8, 56, 8)       \
    FIELD(CoreStatistics, RequestsPosted, 64, 8, 64, 8)     \
    FIELD(CoreStatistics, RequestsFannedOut, 72, 8, 72, 8)  \
    FIELD(CoreStatistics, CancelsPosted, 80, 8, 80, 8)      \
    FIELD(CoreStatistics, ReleasesPosted, 88, 8, 88, 8)     \
    FIELD(CoreStatistics, DeliveryPasses, 96, 8, 96, 8)     \
    FIELD(CoreStatistics, QueueLength, 104, 8, 104, 8)      \
    FIELD(CoreStatistics, QueueHighWater, 112, 8, 112, 8)   \
    FIELD(CoreStatistics, QueueBytes, 120, 8, 120, 8)       \
    FIELD(CoreStatistics, QueueLimitBytes, 128, 8, 128, 8)  \
    FIELD(CoreStatistics, HeldBytes, 136, 8, 136, 8)        \
    FIELD(CoreStatistics, HoldCount, 144, 8, 144, 8)        \
    FIELD(CoreStatistics, HandlesInFlight, 152, 8, 152, 8)  \
    FIELD(CoreStatistics, HandlesCancelled, 160, 8, 160, 8) \
    FIELD(CoreStatistics, HandlesUsed, 168, 8, 168, 8)      \
    FIELD(PluginStatistics, Size, 0, 4, 0, 4)               \
    FIELD(PluginStatistics, Version, 4, 4, 4, 4)            \
    FIELD(PluginStatistics, ID, 8, 4, 8, 4)                 \
    FIELD(PluginStatistics, OpenCode, 12, 4, 12, 4)         \
    FIELD(PluginStatistics, Opened, 16, 1, 16, 1)           \
    FIELD(PluginStatistics, Reserved, 17, 3, 17, 3)         \
    FIELD(PluginStatistics, LoadMillis, 20, 4, 20, 4)       \
    FIELD(PluginStatistics, OpenMillis, 24, 4, 24, 4)       \
    FIELD(PluginStatistics, CallsRunning, 28, 4, 28, 4)     \
    FIELD(PluginStatistics, Calls, 32, 64, 32, 64)          \
    FIELD(PluginStatistics, DeliveryNanos, 96, 8, 96, 8)    \
    FIELD(PluginStatistics, SlowestNanos, 104, 48, 104, 48) \
    FIELD(PluginStatistics, File, 152, 256, 152, 256)

/* A block can be larger than the end of its last field, which the field rows alone would not show.
   ReadRequest.Handle ends at 24 + 4 = 28 on i386, the block's size there; on x86_64 it ends at 32
   + 4 = 36, and the pointer's alignment of 8 rounds the block up to 40. A field that is added or
   resized can change its own row, the rows behind it, the size here and any block that nests this
   one: IoctlData's 16 and 24 make IoctlRequest 12 + 16 = 28 and 16 + 24 = 40. */
#define ZV_LAYOUT_BLOCKS(BLOCK)     \
    BLOCK(BlockHeader, 8, 8)        \
    BLOCK(EventRecord, 184, 192)    \
    BLOCK(PostResult, 12, 12)       \
    BLOCK(HostInfo, 16, 24)         \
    BLOCK(PluginInfo, 64, 64)       \
    BLOCK(OpenRequest, 20, 20)      \
    BLOCK(OpenResult, 16, 16)       \
    BLOCK(CloseRequest, 12, 12)     \
    BLOCK(CloseResult, 12, 12)      \
    BLOCK(UnloadRequest, 8, 8)      \
    BLOCK(UnloadResult, 12, 12)     \
    BLOCK(WriteRequest, 192, 200)   \
    BLOCK(WriteResult, 24, 24)      \
    BLOCK(ReadRequest, 28, 40)      \
    BLOCK(ReadResult, 20, 20)       \
    BLOCK(IoctlData, 16, 24)        \
    BLOCK(IoctlRequest, 28, 40)     \
    BLOCK(IoctlResult, 28, 28)      \
    BLOCK(CoreStatistics, 176, 176) \
    BLOCK(PluginStatistics, 408, 408)

#ifdef __cplusplus
extern "C" {
#endif

/* What the C compiler made of the header, in table order: offset and size
 * of every field, then the size of every block. */
extern const unsigned long zvLayoutInC[];
/* The array is declared without a bound, so code that sees only this header cannot take its
   sizeof; the count is worked out beside the definition. It is two for each FIELD row plus one for
   each BLOCK row. Field row n, counted from 0, has its offset at index 2n and its size at 2n + 1:
   BlockHeader.Version is row 1, so indexes 2 and 3 hold 4 and 4. The last entry, at the count
   minus 1, is the size of PluginStatistics. A new row moves the entries behind it, so a reader
   keeps in step by expanding the same two macros in this order. */
extern const unsigned long zvLayoutInCCount;

#ifdef __cplusplus
}
#endif

#endif /* ZV_TEST_LAYOUT_TABLE_H */
