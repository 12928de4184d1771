/*
 * Holds the calling thread's mark, null until a PluginCallScope on that thread sets it.
 */
#include "bus/plugin_call_mark.h"

namespace zv {

__thread const PluginCallMark* currentPluginCall __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace zv
