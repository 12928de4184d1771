// Every call the core makes into a plugin goes through CallEntry. It marks
// the calling thread for crash reports for the length of the call, and it
// keeps a C++ exception that escapes the plugin from going any further: the
// exception is reported, with the plugin and the entry point, and the call
// counts as one that did not return.
#pragma once

#include <cstdint>

#include "bus/plugin_call_mark.h"
#include "zizuvavizav_plugin.h"

namespace zv {

struct EntryOutcome {
    bool returned;  // false: the entry point threw
    int32_t value;  // what it returned; 0 when it threw
};

// Reports the exception being handled as one that escaped the entry point.
// Only from inside a catch handler.
void ReportEscapedException(const char* plugin, const char* entryName) noexcept;

// plugin is the name the log shows; entryName one of the ENTRY_NAME_* texts.
// Inline: the delivery thread makes one such call per receiver per event.
inline EntryOutcome CallEntry(PluginEntryPoint entry, const char* plugin, const char* entryName, void* request,
                              void* result) noexcept {
    try {
        PluginCallScope mark(plugin, entryName);
        return {true, entry(request, result)};
    } catch (...) {
        ReportEscapedException(plugin, entryName);
        return {false, 0};
    }
}

}  // namespace zv
