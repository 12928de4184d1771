#include "host/plugin_opener.h"

#include <cstring>

#include "bus/blocks.h"
#include "bus/entry_call.h"
#include "host/core.h"
#include "host/executable_location.h"
#include "host/module_status.h"
#include "host/steady_millis.h"

namespace zv {

bool OpenPlugins(Core& core) {
    for (PluginRecord& plugin : core.plugins.Records()) {
        if (!plugin.library || plugin.Open == nullptr) continue;
        OpenRequest request;
        OpenResult result;
        PrepareBlock(request);
        PrepareBlock(result);
        const int64_t before = SteadyMillis();
        const EntryOutcome opened =
            CallEntry(plugin.Open, plugin.calls->name.c_str(), ENTRY_NAME_OPEN, &request, &result);
        plugin.openTime = SteadyMillis() - before;
        // An Open that threw failed.
        plugin.openCode = opened.returned ? opened.value : -1;
    }

    std::string text = ModuleStatusDocument(ExecutableFileName(core), core.plugins.Records());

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
