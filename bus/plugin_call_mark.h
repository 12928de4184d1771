// Which plugin entry point the calling thread is inside, for crash reports.
//
// Every call the core makes into a plugin runs inside a PluginCallScope, which
// points a thread-local at a mark on the caller's stack for the length of the
// call. A fatal-signal handler on the crashing thread reads it with
// CurrentPluginCall(): one load of a thread-local in the executable, no
// allocation and no lock, so the read is async-signal-safe. The strings a
// mark names stay valid for as long as the mark is current.
#pragma once

namespace zv {

struct PluginCallMark {
    const char* file;   // the plugin's file name, as shown in the log
    const char* entry;  // "Load", "Write", ...
};

// The calling thread's mark; static TLS of the executable (initial-exec),
// read without any call. Use CurrentPluginCall and PluginCallScope.
extern __thread const PluginCallMark* currentPluginCall __attribute__((tls_model("initial-exec")));

// The mark of the plugin call the calling thread is inside, or null when it
// runs the core's own code.
inline const PluginCallMark* CurrentPluginCall() noexcept { return currentPluginCall; }

class PluginCallScope {
public:
    PluginCallScope(const char* file, const char* entry) noexcept : mark_{file, entry}, outer_(currentPluginCall) {
        // The compiler must not publish the pointer before the mark is
        // written: a signal handler on this thread may read it at any point.
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        currentPluginCall = &mark_;
    }
    ~PluginCallScope() {
        currentPluginCall = outer_;
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
    }
    PluginCallScope(const PluginCallScope&) = delete;
    PluginCallScope& operator=(const PluginCallScope&) = delete;

private:
    PluginCallMark mark_;
    const PluginCallMark* outer_;  // restored on exit, so nested scopes unwind correctly
};

}  // namespace zv
