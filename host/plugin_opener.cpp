/*
 * Runs Open for each active plugin in table order and stores its code and duration in both the
 * record and the plugin's figures. The status document is built only after that loop, so the
 * records handed to it already carry the results. It then goes out as an ordinary bus event.
 */
#include "host/plugin_opener.h"

#include <cstring>

#include <wx/log.h>

#include "bus/blocks.h"
#include "bus/entry_call.h"
#include "host/core.h"
#include "host/executable_location.h"
#include "host/module_status.h"
#include "host/steady_millis.h"

namespace zv {

// No outcome stops the pass: a plugin whose Open throws or returns nonzero keeps its place, and
// the next one is opened.
bool OpenPlugins(Core& core) {
    for (PluginRecord& plugin : core.plugins.Records()) {
        if (!plugin.library) continue;
        if (plugin.Open == nullptr) {
            wxLogVerbose("plugin file '%s' has no Open entry point: counted as opened with code 0",
                         wxString::FromUTF8(plugin.calls->name));
            // Nothing to call: open as far as the core goes.
            plugin.calls->figures.SetOpened(0, 0);
            // Also skips CountLifecycleCall, as no call was made; openCode and openTime keep their
            // initial 0.
            continue;
        }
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
        wxLogVerbose("plugin file '%s' opened: code %d%s, Open took %lld ms", wxString::FromUTF8(plugin.calls->name),
                     plugin.openCode, opened.returned ? "" : " (Open threw)", static_cast<long long>(plugin.openTime));
        plugin.calls->figures.CountLifecycleCall(ENTRY_KIND_OPEN);
        plugin.calls->figures.SetOpened(plugin.openCode, plugin.openTime);
    }

    std::string text = ModuleStatusDocument(ExecutableFileName(core), core.plugins.Records());

    EventRecord event;
    PrepareBlock(event);
    event.Length = static_cast<uint32_t>(text.size());
    // Borrowed from text, which must stay alive and unchanged until Post returns.
    event.Data = text.data();
    // EVENT_NOTIFY_OTHERS leaves out the plugin whose ID equals Source, so the core's own ID goes
    // here.
    event.Source = CORE_ID;
    event.Flags = EVENT_NOTIFY_OTHERS;
    event.Address = kModuleStatusAddress;
    PostResult result{sizeof(PostResult), 1, POST_OK};
    // Refused (no memory for the copy): the document is simply not delivered.
    core.bus.Post(event, result);
    return true;
}

}  // namespace zv
