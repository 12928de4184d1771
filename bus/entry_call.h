// Every call the core makes into a plugin goes through CallEntry. It marks
// the calling thread for crash reports for the length of the call, and it
// keeps a C++ exception that escapes the plugin from going any further: the
// exception is reported, with the plugin and the entry point, and the call
// counts as one that did not return.
#pragma once

#include <cstdint>

#include "zizuvavizav_plugin.h"

namespace zv {

struct EntryOutcome {
    bool returned;  // false: the entry point threw
    int32_t value;  // what it returned; 0 when it threw
};

// plugin is the name the log shows; entryName one of the ENTRY_NAME_* texts.
EntryOutcome CallEntry(PluginEntryPoint entry, const char* plugin, const char* entryName, void* request,
                       void* result) noexcept;

}  // namespace zv
