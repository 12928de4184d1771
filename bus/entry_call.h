// Every call the core makes into a plugin goes through CallEntry. It marks
// the calling thread for crash reports for the length of the call, and it
// keeps a C++ exception that escapes the plugin from going any further: the
// exception is reported, with the plugin and the entry point, and the call
// counts as one that did not return.
//
// A plugin may also end the thread it is called on (pthread_exit, or a
// cancellation it allows): the C++ runtime then unwinds the thread as if by
// an exception that must not be stopped. On a call thread of the plugin's
// own (Read, deferred IOCTL) the core lets the thread end, after saying so,
// and its bookkeeping is undone on the way out. On a thread of the core's
// (start-up, delivery, stop) nothing can go on without that thread, so the
// process ends there with an error naming the plugin, instead of a bare
// abort for an unwinding that was not rethrown.
#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>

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

// Reports that the entry point ends the thread it was called on; fatal: on
// one of the core's own threads, so that the process ends next.
void ReportThreadEnded(const char* plugin, const char* entryName, bool fatal) noexcept;

// Which thread a call runs on: one of the core's own (start-up, delivery,
// stop), or one started for that call alone (Read, the IOCTL after Load).
enum class CallThread { kCores, kItsOwn };

// The thread-ending unwinding has no exception object, so the reference a
// handler binds to it is null by design; the sanitizer's check of reference
// bindings is off for the handler below.
#if defined(__GNUC__)
#define ZV_BINDS_FORCED_UNWIND __attribute__((no_sanitize("null")))
#else
#define ZV_BINDS_FORCED_UNWIND
#endif

// plugin is the name the log shows; entryName one of the ENTRY_NAME_* texts.
// Inline: the delivery thread makes one such call per receiver per event.
// On a call's own thread the plugin may end that thread: the unwinding goes
// on through the caller, which must undo what it has to with destructors.
template <CallThread thread = CallThread::kCores>
ZV_BINDS_FORCED_UNWIND inline EntryOutcome CallEntry(PluginEntryPoint entry, const char* plugin, const char* entryName,
                                                     void* request,
                                                     void* result) noexcept(thread == CallThread::kCores) {
    try {
        PluginCallScope mark(plugin, entryName);
        return {true, entry(request, result)};
    } catch (abi::__forced_unwind&) {
        ReportThreadEnded(plugin, entryName, /*fatal=*/thread == CallThread::kCores);
        if constexpr (thread == CallThread::kCores)
            std::abort();
        else
            throw;
    } catch (...) {
        ReportEscapedException(plugin, entryName);
        return {false, 0};
    }
}

}  // namespace zv
