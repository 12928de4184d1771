#include "host/core.h"

#include <chrono>
#include <thread>
#include <utility>

#include <wx/log.h>

#include "bus/blocks.h"
#include "bus/entry_call.h"
#include "host/host_callback.h"
#include "host/name_escaping.h"
#include "host/notice_log.h"
#include "host/plugin_loader.h"
#include "host/plugin_opener.h"
#include "host/steady_millis.h"

namespace zv {

namespace {

// A deferred call started before posting shut may still be on its way into
// the plugin; each is let in first, so that none begins after the Close.
void LetStartedCallsIn(PluginTable& plugins) {
    for (PluginRecord& plugin : plugins.Records()) {
        if (!plugin.calls) continue;
        while (plugin.calls->starting.load(std::memory_order_acquire) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ClosePlugins(PluginTable& plugins) {
    for (PluginRecord& plugin : plugins.Records()) {
        if (!plugin.library) continue;
        // Running calls are not stopped or waited for: they end on their own.
        plugin.readThread = nullptr;
        plugin.writeThread = nullptr;
        if (plugin.Close == nullptr) continue;
        CloseRequest request;
        CloseResult result;
        PrepareBlock(request);
        PrepareBlock(result);
        CallEntry(plugin.Close, plugin.calls->name.c_str(), ENTRY_NAME_CLOSE, &request, &result);
        plugin.calls->figures.CountLifecycleCall(ENTRY_KIND_CLOSE);
    }
}

void UnloadPlugins(PluginTable& plugins) {
    for (PluginRecord& plugin : plugins.Records()) {
        std::unique_ptr<wxDynamicLibrary> library = std::move(plugin.library);
        if (!library) continue;
        plugin.ioctlThread = nullptr;
        if (plugin.Unload != nullptr) {
            UnloadRequest request;
            UnloadResult result;
            PrepareBlock(request);
            PrepareBlock(result);
            CallEntry(plugin.Unload, plugin.calls->name.c_str(), ENTRY_NAME_UNLOAD, &request, &result);
            plugin.calls->figures.CountLifecycleCall(ENTRY_KIND_UNLOAD);
        }
        const int running = plugin.calls->running.load(std::memory_order_acquire);
        if (running > 0) {
            // Unmapping code that a thread is still executing would crash
            // the process; the mapping is left for the process's lifetime.
            wxLogWarning("plugin %s still runs %d deferred call(s); its library stays loaded",
                         wxString::FromUTF8(plugin.calls->name), running);
            library->Detach();
        }
    }
    plugins.Clear();
}

// Verbose: what the start made of the plugins folder. Rejected are the
// files considered that are not in the table, whatever the reason; opened
// are the plugins in the table whose Open returned 0 or that have none.
void LogPluginSummary(PluginTable& plugins, const LoadCounts& counts) {
    unsigned opened = 0;
    for (const PluginRecord& plugin : plugins.Records())
        if (plugin.library && plugin.openCode == 0) ++opened;
    wxLogVerbose("plugins: %u considered, %u loaded, %u rejected, %u opened", counts.considered, counts.loaded,
                 counts.considered - counts.loaded, opened);
}

}  // namespace

std::atomic<Core*> hostCore{nullptr};

Core::Core(const wxFileName& executable, std::string bytes)
    : bus(plugins), executablePath(executable), executableBytes(std::move(bytes)) {
    hostCore.store(this);
}

Core::~Core() {
    Stop();
    Core* self = this;
    hostCore.compare_exchange_strong(self, nullptr);
    // A thread that read hostCore before it was cleared may still be inside
    // the callback; the bus goes only once it has left.
    WaitForCallbacksToLeave();
    RemoveNoticeLog();
}

bool Core::Start() {
    InstallNoticeLog();
    const QueueLimits& limits = bus.limits();
    wxLogVerbose("event queue limit: %llu MiB of queued events, from %s",
                 static_cast<unsigned long long>(limits.bytes >> 20), wxString::FromUTF8(limits.source));
    plugins.Clear();
    startedAtMillis_.store(SteadyMillis(), std::memory_order_relaxed);
    // Plugins may read the statistics from inside Load on.
    figuresOpen_.store(true, std::memory_order_release);
    // Before any entry point: plugins may post from inside Load.
    bus.Open();
    LoadCounts counts;
    LoadPlugins(*this, &counts);
    plugins.Freeze();
    OpenPlugins(*this);
    LogPluginSummary(plugins, counts);
    bus.StartEventThread();
    bus.StartScheduler();
    started_ = true;
    return true;
}

void Core::Stop() {
    if (!started_) return;
    started_ = false;
    // The scheduler posts, so it goes first; the delivery thread makes its
    // last pass while every plugin is still open.
    bus.StopScheduler();
    bus.StopEventThread();
    plugins.Retire();
    LetStartedCallsIn(plugins);
    ClosePlugins(plugins);
    UnloadPlugins(plugins);
    figuresOpen_.store(false, std::memory_order_release);
    bus.Close();
}

uint64_t Core::UptimeMillis() const {
    const int64_t since = SteadyMillis() - startedAtMillis_.load(std::memory_order_relaxed);
    return since > 0 ? static_cast<uint64_t>(since) : 0;
}

}  // namespace zv
