#include "host/plugin_opener.h"

#include <chrono>
#include <cstring>

#include "bus/blocks.h"
#include "bus/entry_call.h"
#include "host/core.h"
#include "host/module_status.h"

namespace zv {

bool OpenPlugins(Core& core) {
    for (PluginRecord& plugin : core.plugins.Records()) {
        if (!plugin.library || plugin.Open == nullptr) continue;
        OpenRequest request;
        OpenResult result;
        PrepareBlock(request);
        PrepareBlock(result);
        const auto before = std::chrono::steady_clock::now();
        const EntryOutcome opened = CallEntry(plugin.Open, plugin.calls->name.c_str(), ENTRY_NAME_OPEN, &request, &result);
        plugin.openTime =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
        // An Open that threw failed.
        plugin.openCode = opened.returned ? opened.value : -1;
    }

    const std::string executableName(core.executablePath.GetFullName().utf8_str());
    std::string text = ModuleStatusDocument(executableName, core.plugins.Records());

    EventRecord event;
    PrepareBlock(event);
    event.Length = static_cast<uint32_t>(text.size());
    event.Data = text.data();
    event.Source = CORE_ID;
    event.Flags = EVENT_NOTIFY_OTHERS;
    event.Address = kModuleStatusAddress;
    PostResult result{sizeof(PostResult), 1, POST_OK};
    // Refused (no memory for the copy): the document is simply not delivered.
    core.bus.Post(event, result);
    return true;
}

}  // namespace zv
