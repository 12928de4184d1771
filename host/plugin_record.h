// The core's table entry for one loaded plugin. Never crosses the plugin
// boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <wx/dynlib.h>

#include "bus/plugin_thread.h"
#include "zizuvavizav_plugin.h"

struct PluginRecord {
    // Null marks an inactive slot, which every pass over the table skips.
    std::unique_ptr<wxDynamicLibrary> library;

    // Entry points in lookup order; null where the plugin does not export
    // the name. A null entry is never called.
    PluginEntryPoint Load = nullptr;
    PluginEntryPoint Unload = nullptr;
    PluginEntryPoint Open = nullptr;
    PluginEntryPoint Close = nullptr;
    PluginEntryPoint Read = nullptr;
    PluginEntryPoint Write = nullptr;
    PluginEntryPoint Seek = nullptr;
    PluginEntryPoint IOCTL = nullptr;

    // Records that a deferred call was started. The threads delete
    // themselves: these are compared and cleared, never dereferenced.
    PluginThread* ioctlThread = nullptr;
    PluginThread* readThread = nullptr;
    PluginThread* writeThread = nullptr;  // no part of the core starts one

    PluginInfo info{};      // as Load filled it in
    std::string fileName;   // as listed, A-Z lowered, no directory
    int32_t openCode = 0;   // what Open returned
    int64_t loadTime = 0;   // milliseconds Load took
    int64_t openTime = 0;   // milliseconds Open took

    // Deferred calls of this plugin still running; shared with the call
    // threads, which may outlive the record.
    std::shared_ptr<DeferredCalls> deferredCalls = std::make_shared<DeferredCalls>();
};
