// The Core: the plugin host. It owns the plugin table and the message bus,
// and brings the two up and down in order.
//
// One Core per process: the host callback that plugins receive serves the
// Core in hostCore. Start, Stop, construction and destruction run on the
// main thread; while started, the bus's threads, plugin call threads and
// plugins' own threads reach the Core only through the host callback.
//
// Start: the bus opens (plugins may post from inside Load), every plugin is
// loaded and then opened, the module status document is posted, and the
// delivery and scheduler threads start. Always true.
//
// Stop: the scheduler ends; posting of events, answers and requests shuts
// and the delivery thread delivers what was queued; deferred calls already
// started reach their plugin; every plugin is closed, then unloaded (a library is closed only when nothing of its code
// can still run); what is left on the bus is freed. Safe on a core never started, and when repeated.
#pragma once

#include <atomic>
#include <string>

#include <wx/filename.h>

#include "bus/bus.h"
#include "bus/plugin_table.h"

namespace zv {

struct Core {
    // executableBytes: the same path as the bytes the process was started
    // with, when known; it then locates the plugins folder, since names that
    // are not UTF-8 do not survive in a wxFileName.
    explicit Core(const wxFileName& executable, std::string executableBytes = {});
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    bool Start();
    void Stop();

    // Whether the statistics may be read: from the beginning of Start until
    // Stop has unloaded every plugin. Any thread.
    bool FiguresOpen() const { return figuresOpen_.load(std::memory_order_acquire); }
    // Milliseconds since Start began, on the steady clock. Any thread.
    uint64_t UptimeMillis() const;

    // Declared before the bus, which reads it, so that it outlives the bus.
    PluginTable plugins;
    Bus bus;
    wxFileName executablePath;
    std::string executableBytes;  // empty: executablePath alone says where

private:
    bool started_ = false;
    std::atomic<bool> figuresOpen_{false};
    std::atomic<int64_t> startedAtMillis_{0};
};

// The Core that HostCallback serves: set by the constructor, cleared by the
// destructor.
extern std::atomic<Core*> hostCore;

}  // namespace zv
