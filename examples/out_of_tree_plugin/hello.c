/*
 * hello: the smallest useful plugin. It greets on standard output when the
 * core loads it, and again when the core's module status document arrives
 * (IOCTL operation 2, which every plugin gets at start-up).
 */
#include <stdio.h>

#include "zizuvavizav_plugin.h"

ZIZUVAVIZAV_EXPORT int32_t Load(HostInfo *host, PluginInfo *info) {
    (void)host;             /* keep host->Callback if you want to post */
    info->ID = 0x48454C4Fu; /* "HELO": unique among the loaded plugins, never 0 */
    printf("hello: loaded into a %u-bit core\n", (unsigned)(8 * sizeof(void *)));
    fflush(stdout);
    return 0;
}

ZIZUVAVIZAV_EXPORT int32_t IOCTL(IoctlRequest *request, IoctlResult *result) {
    (void)result;
    if (request->Operation == IOCTL_NOTIFY_OTHERS) {
        printf("hello: the module status document has %u bytes\n", (unsigned)request->IoctlData.Length);
        fflush(stdout);
    }
    return 0;
}
