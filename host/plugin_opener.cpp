#include "host/plugin_opener.h"

#include <cstring>

#include "bus/blocks.h"
#include "bus/plugin_call_mark.h"
#include "bus/posting.h"
#include "host/core.h"
#include "host/module_status.h"
#include "host/wall_millis.h"

bool OpenPlugins(Core& core) {
    for (PluginRecord& plugin : core.plugins) {
        if (!plugin.library || plugin.Open == nullptr) continue;
        OpenRequest request;
        OpenResult result;
        PrepareBlock(request);
        PrepareBlock(result);
        const int64_t before = WallMillis();
        zv::PluginCallScope scope(plugin.fileName.c_str(), "Open");
        plugin.openCode = plugin.Open(&request, &result);
        plugin.openTime = WallMillis() - before;
    }

    const std::string executableName(core.executablePath.GetFullName().utf8_str());
    std::string text = ModuleStatusDocument(executableName, core.plugins);

    EventRecord event;
    PrepareBlock(event);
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
