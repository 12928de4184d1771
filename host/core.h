// The Core: the whole state of the plugin host and message bus, and the
// order in which it comes up and goes down.
//
// A plain aggregate: the host and bus steps work on its members directly.
// One Core per process: the host callback that plugins receive serves the
// Core in hostCore.
//
// Threads. Start, Stop, construction and destruction run on the main thread.
// While started, the delivery thread, the scheduler thread, plugin call
// threads and plugins' own threads reach the members through the bus.
//
// Locks. queueLock guards eventQueue only and is held only to append or take
// one record. The hold table and the waiter table have their own locks. No
// two of them nest, and none is held while a plugin entry point runs.
// pluginsGuard lets a request fan-out on any thread walk the table while
// loading inserts into it or Stop retires records; it too is never held
// while an entry point runs.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <wx/filename.h>

#include "bus/event_queue.h"
#include "bus/holds.h"
#include "bus/post_gate.h"
#include "bus/wall_clock.h"
#include "bus/waiters.h"
#include "host/plugin_record.h"
#include "threads/mutex.h"
#include "threads/shared_mutex.h"
#include "threads/trigger.h"

class EventHandlerThread;
class SchedulerThread;

struct Core {
    // executableBytes: the same path as the bytes the process was started
    // with, when known; it then locates the plugins folder, since names that
    // are not UTF-8 do not survive in a wxFileName.
    explicit Core(const wxFileName& executable, std::string executableBytes = {});
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Wake-up event, plugins loaded and opened, status document posted,
    // delivery and scheduler threads running. Always true.
    bool Start();
    // Scheduler, then delivery (after one last pass), then Close and Unload
    // of every plugin, then the queue drained. Safe on a core never started
    // and when repeated.
    void Stop();

    threads::mutex queueLock;
    std::unique_ptr<threads::trigger> wakeEvent;  // null before Start, after Stop
    std::vector<PluginRecord> plugins;            // every pass follows this order
    std::unique_ptr<EventHandlerThread> eventThread;
    std::unique_ptr<SchedulerThread> schedulerThread;
    EventQueue eventQueue;  // each record owns its payload copy
    HoldTable holdTable;    // with its own holdLock
    WaiterTable waiterTable;
    wxFileName executablePath;
    std::string executableBytes;  // empty: executablePath alone says where

    threads::shared_mutex pluginsGuard;
    PostGate postGate;  // open from Start until Stop drains the queue
    WallClock wallClock = &ReadWallClock;
};

// The Core that HostCallback serves: set by the constructor, cleared by the
// destructor.
extern std::atomic<Core*> hostCore;
