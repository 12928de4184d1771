// The host callback: what plugins receive in HostInfo, the one way onto the
// bus. It forwards every call to the bus of the Core in hostCore.
//
// Any thread may call it at any time, also before a Core exists and after
// it is gone: it then answers POST_DROPPED and touches nothing. A Core's
// destructor clears hostCore and waits, with WaitForCallbacksToLeave, for
// the callers that came before, so that no caller is ever inside a Core
// that is being freed. Callers are counted on striped counters, so that
// posting threads do not contend on one word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zizuvavizav_plugin.h"

// Always returns 0; the outcome is in result->Result.
extern "C" int32_t HostCallback(EventRecord* record, PostResult* result);

namespace zv {

struct Core;

// One call from a plugin into the Core in hostCore (the host callback, the
// statistics): while the pass lives, the Core it returned is not destroyed.
// Counted with the callback's callers, on the same stripes.
class CorePass {
public:
    CorePass();
    ~CorePass();
    CorePass(const CorePass&) = delete;
    CorePass& operator=(const CorePass&) = delete;

    // The Core, or null when there is none.
    Core* core() const { return core_; }

private:
    const size_t stripe_;
    Core* const core_;
};

// Returns once no thread is inside HostCallback, or holds a CorePass, with a
// Core it read before hostCore changed.
void WaitForCallbacksToLeave();

}  // namespace zv
