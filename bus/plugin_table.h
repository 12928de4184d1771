// The plugin table: one record per loaded plugin, in the order every pass
// over the plugins follows (open, delivery, request fan-out, the scheduler's
// initial reads, close, unload). The host owns it and fills it; the bus
// reads it.
//
// Who may touch it when (the table's phases):
//  - Loading (Start, main thread): Insert adds records, at the front or at
//    the back. Request fan-outs may already run on other threads (a plugin
//    posts from Load or from a thread of its own): they read under the
//    guard, through ReadShared.
//  - Frozen (from the end of loading until Stop has ended the bus's
//    threads): the sequence of records does not change, so the delivery
//    thread and the scheduler read it through Records() without a lock.
//    Fan-outs still take the guard, so that Stop can wait for the last one.
//  - Retiring (Stop, main thread, once no bus thread reads any more): Close
//    and Unload run over the records and Clear empties the table.
// The order of the phases is checked at run time where it is cheap.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/dynlib.h>

#include "bus/plugin_figures.h"
#include "threads/shared_mutex.h"
#include "zizuvavizav_plugin.h"

namespace zv {

class PluginThread;

// What outlives a plugin's record: its name as the log shows it, and the
// count of its deferred calls still inside its code. Shared with the call
// threads, which may outlive both the record and the core.
struct PluginCalls {
    explicit PluginCalls(std::string shownName) : name(std::move(shownName)) {}
    const std::string name;
    std::atomic<int> running{0};
    // Of those, the ones whose thread has not yet called into the plugin.
    // Stop lets every one of them in before the first Close, so that no
    // call begins in a plugin after its Close.
    std::atomic<int> starting{0};
    // What the statistics show of the plugin; on cache lines of their own.
    PluginFigures figures;
};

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

    PluginInfo info{};     // as Load filled it in
    std::string fileName;  // as listed, A-Z lowered, no directory
    int32_t openCode = 0;  // what Open returned
    int64_t loadTime = 0;  // milliseconds Load took
    int64_t openTime = 0;  // milliseconds Open took

    std::shared_ptr<PluginCalls> calls;
};

class PluginTable {
public:
    PluginTable() = default;
    PluginTable(const PluginTable&) = delete;
    PluginTable& operator=(const PluginTable&) = delete;

    // Loading only.
    void Insert(PluginRecord record, bool atFront) EXCLUDES(guard_);
    // Ends loading: the sequence is fixed until Retire.
    void Freeze();
    // Begins Stop's pass over the records: no bus thread reads any more.
    void Retire();
    // Drops every record (no entry point is called); back to loading.
    void Clear() EXCLUDES(guard_);

    // The records while the table is frozen or retiring; asserted. The
    // sequence must not change, but fields the owner of a phase writes
    // (open results, thread slots) may.
    std::vector<PluginRecord>& Records() NO_THREAD_SAFETY_ANALYSIS;

    // Runs read(records) under the shared side of the guard: in every
    // phase, from any thread. read must not block and must not call into
    // a plugin.
    template <class Read>
    auto ReadShared(Read read) EXCLUDES(guard_) {
        threads::shared_lock hold(guard_);
        return read(records_);
    }

    // Returns once no reader is inside ReadShared. A reader that comes
    // after sees every change made before the call.
    void WaitForReaders() EXCLUDES(guard_);

    size_t size() EXCLUDES(guard_);

private:
    enum class Phase { kLoading, kFrozen, kRetiring };

    threads::shared_mutex guard_;
    std::vector<PluginRecord> records_ GUARDED_BY(guard_);
    std::atomic<Phase> phase_{Phase::kLoading};
};

}  // namespace zv
