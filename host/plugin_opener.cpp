#include "host/plugin_opener.h"

#include <cstring>

#include "bus/posting.h"
#include "host/core.h"
#include "host/module_status.h"
#include "host/wall_millis.h"

bool OpenPlugins(Core& core) {
    for (PluginRecord& plugin : core.plugins) {
        if (!plugin.library || plugin.Open == nullptr) continue;
        OpenRequest request;
        OpenResult result;
        std::memset(&request, 0, sizeof request);
        std::memset(&result, 0, sizeof result);
        request.Size = sizeof request;
        request.Version = 1;
        result.Size = sizeof result;
        result.Version = 1;
        const int64_t before = WallMillis();
        plugin.openCode = plugin.Open(&request, &result);
        plugin.openTime = WallMillis() - before;
    }

    const std::string executableName(core.executablePath.GetFullName().utf8_str());
    std::string text = ModuleStatusDocument(executableName, core.plugins);

    EventRecord event;
    std::memset(&event, 0, sizeof event);
    event.Size = sizeof event;
    event.Version = 1;
    event.Length = static_cast<uint32_t>(text.size());
    event.Data = text.data();
    event.Source = CORE_ID;
    event.Flags = EVENT_NOTIFY_OTHERS;
    event.Address = kModuleStatusAddress;
    PostResult result{sizeof(PostResult), 1, POST_OK};
    // Refused (no memory for the copy): the document is simply not delivered.
    PostRecord(core, event, result);
    return true;
}
