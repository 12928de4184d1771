/* Every entry point, one of them using the vendored library, and one more
 * function marked for export by mistake. */
#include "zizuvavizav_plugin.h"

/* Repeats the definition in vendored.c by hand, so the two signatures must be changed together. */
int vendored_checksum(const unsigned char *bytes, int length);

/* Has external linkage and the export mark, so it stays out of the plugin's dynamic symbols only
   if the version script makes it local. */
ZIZUVAVIZAV_EXPORT int32_t leaky_helper(void) { return 7; }

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *request, PluginInfo *result) {
    (void)request;
    /* The call makes the linker take vendored_checksum into the plugin. ID becomes (76 + 69 + 65 +
       75) + 7 = 292. */
    result->ID = (uint32_t)vendored_checksum((const unsigned char *)"LEAK", 4) + (uint32_t)leaky_helper();
    return 0;
}
/* From here on the bodies are stubs, but the test compares the exported names exactly, so each
   must stay defined. */
ZIZUVAVIZAV_EXPORT int32_t Unload(UnloadRequest *request, UnloadResult *result) {
    (void)request;
    (void)result;
    return 0;
}
ZIZUVAVIZAV_EXPORT int32_t Open(OpenRequest *request, OpenResult *result) {
    (void)request;
    (void)result;
    return 0;
}
ZIZUVAVIZAV_EXPORT int32_t Close(CloseRequest *request, CloseResult *result) {
    (void)request;
    (void)result;
    return 0;
}
ZIZUVAVIZAV_EXPORT int32_t Read(ReadRequest *request, ReadResult *result) {
    (void)request;
    (void)result;
    return 0;
}
ZIZUVAVIZAV_EXPORT int32_t Write(WriteRequest *request, WriteResult *result) {
    (void)request;
    (void)result;
    return 0;
}
ZIZUVAVIZAV_EXPORT int32_t Seek(void *request, void *result) {
    (void)request;
    (void)result;
    return 0;
}
ZIZUVAVIZAV_EXPORT int32_t IOCTL(IoctlRequest *request, IoctlResult *result) {
    (void)request;
    (void)result;
    return 0;
}
