#include "bus/entry_call.h"

#include <exception>

#include "bus/notice.h"
#include "bus/plugin_call_mark.h"

namespace zv {

EntryOutcome CallEntry(PluginEntryPoint entry, const char* plugin, const char* entryName, void* request,
                       void* result) noexcept {
    try {
        PluginCallScope mark(plugin, entryName);
        return {true, entry(request, result)};
    } catch (const std::exception& thrown) {
        char message[200];
        CopyPrintableAscii(thrown.what(), message, sizeof message);
        Notice(NoticeLevel::kError, "plugin %s: %s threw a C++ exception: %s", plugin, entryName, message);
    } catch (...) {
        Notice(NoticeLevel::kError, "plugin %s: %s threw an exception", plugin, entryName);
    }
    return {false, 0};
}

}  // namespace zv
