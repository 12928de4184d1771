#include "host/core.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include <wx/log.h>

#include "bus/blocks.h"
#include "bus/delivery.h"
#include "bus/scheduler.h"
#include "host/name_escaping.h"
#include "host/plugin_loader.h"
#include "host/plugin_opener.h"
#include "threads/psleep.h"

std::atomic<Core*> hostCore{nullptr};

namespace {

constexpr int kThreadStopPollMs = 100;

// Signal, optionally wake, wait for the body to finish, delete (the
// destructor joins).
template <class Thread>
void StopThread(std::unique_ptr<Thread>& thread, threads::trigger* wake) {
    if (!thread) return;
    thread->signal();
    if (wake != nullptr) wake->post();
    while (!thread->get_finished()) threads::psleep(kThreadStopPollMs);
    thread.reset();
}

void StopScheduler(Core& core) { StopThread(core.schedulerThread, nullptr); }

void StopEventThread(Core& core) { StopThread(core.eventThread, core.wakeEvent.get()); }

void ClosePlugins(Core& core) {
    for (PluginRecord& plugin : core.plugins) {
        if (!plugin.library) continue;
        // Running calls are not stopped or waited for: they end on their own.
        plugin.readThread = nullptr;
        plugin.writeThread = nullptr;
        if (plugin.Close == nullptr) continue;
        CloseRequest request;
        CloseResult result;
        PrepareBlock(request);
        PrepareBlock(result);
        plugin.Close(&request, &result);
    }
}

void UnloadPlugins(Core& core) {
    for (PluginRecord& plugin : core.plugins) {
        std::unique_ptr<wxDynamicLibrary> library;
        {
            // Retired under the guard: no request fan-out starts a call
            // into this plugin from here on.
            std::unique_lock<threads::shared_mutex> table(core.pluginsGuard);
            library = std::move(plugin.library);
        }
        if (!library) continue;
        plugin.ioctlThread = nullptr;
        if (plugin.Unload != nullptr) {
            UnloadRequest request;
            UnloadResult result;
            PrepareBlock(request);
            PrepareBlock(result);
            plugin.Unload(&request, &result);
        }
        const int running = plugin.deferredCalls->running.load(std::memory_order_acquire);
        if (running > 0) {
            // Unmapping code that a thread is still executing would crash
            // the process; the mapping is left for the process's lifetime.
            wxLogWarning("plugin %s still runs %d deferred call(s); its library stays loaded",
                         zv::LoggedName(plugin.fileName), running);
            library->Detach();
        }
    }
    std::unique_lock<threads::shared_mutex> table(core.pluginsGuard);
    core.plugins.clear();
}

void DrainQueue(Core& core) {
    // Shut first: a post from a thread that outlived its plugin's Close is
    // refused from here on instead of reaching a drained queue.
    core.postGate.Close();
    EventRecord record;
    while (core.eventQueue.pop(record)) std::free(record.Data);
}

}  // namespace

Core::Core(const wxFileName& executable, std::string bytes)
    : executablePath(executable), executableBytes(std::move(bytes)) {
    hostCore.store(this);
}

Core::~Core() {
    Core* self = this;
    hostCore.compare_exchange_strong(self, nullptr);
}

bool Core::Start() {
    // Before any entry point: plugins may post from inside Load.
    wakeEvent = std::make_unique<threads::trigger>(/*autoreset=*/true, /*initially_set=*/false);
    postGate.Open();
    {
        std::unique_lock<threads::shared_mutex> table(pluginsGuard);
        plugins.clear();
    }
    LoadPlugins(*this);
    OpenPlugins(*this);
    StartEventThread(*this);
    StartScheduler(*this);
    return true;
}

void Core::Stop() {
    // The scheduler posts, so it goes first; the delivery thread makes one
    // last pass while every plugin is still open.
    StopScheduler(*this);
    StopEventThread(*this);
    ClosePlugins(*this);
    UnloadPlugins(*this);
    DrainQueue(*this);
    wakeEvent.reset();
}
