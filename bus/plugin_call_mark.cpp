#include "bus/plugin_call_mark.h"

namespace zv {

namespace {
// Initial-exec: the executable's own TLS block, read without any call.
__attribute__((tls_model("initial-exec"))) thread_local const PluginCallMark* currentCall = nullptr;
}  // namespace

const PluginCallMark* CurrentPluginCall() noexcept { return currentCall; }

PluginCallScope::PluginCallScope(const char* file, const char* entry) noexcept
    : mark_{file, entry}, outer_(currentCall) {
    // The compiler must not publish the pointer before the mark is written.
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    currentCall = &mark_;
}

PluginCallScope::~PluginCallScope() {
    currentCall = outer_;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

}  // namespace zv
