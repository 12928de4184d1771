// Deferred plugin calls: one IOCTL or Read call on a thread of its own, so
// that whoever starts it never waits for the plugin.
//
// A PluginThread carries private copies of the request and result blocks,
// and of the payload a Read request points to, all made on the starter's
// thread before StartPluginCall returns: the starter's blocks and the
// poster's buffer may go away at once. The thread calls the entry once,
// ignores what it returns (an exception that escapes it is reported),
// frees its copy and deletes itself. Nobody waits for it to end (Stop only
// waits for it to have called the entry, PluginCalls::starting); the pointer
// StartPluginCall returns may only be compared and cleared, never
// dereferenced.
//
// A call that cannot be started (no memory for the copy, or the system
// refuses a thread) is not made, and a warning naming the plugin says so;
// the starter goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bus/plugin_table.h"
#include "threads/thread.h"
#include "zizuvavizav_plugin.h"

namespace zv {

// The form in which a starter hands a request to a call thread. Never
// reaches a plugin: only the request block inside does.
struct CallContainer {
    uint32_t Size;
    uint32_t Version;
    uint32_t EntryKind;  // ENTRY_KIND_READ or ENTRY_KIND_IOCTL
    union {
        ReadRequest Read;
        IoctlRequest Ioctl;
        uint8_t Bytes[sizeof(WriteRequest)];
    } Request;
};

struct ReplyContainer {
    uint32_t Size;
    uint32_t Version;
    uint32_t EntryKind;
    union {
        ReadResult Read;
        IoctlResult Ioctl;
        uint8_t Bytes[sizeof(PluginInfo)];
    } Result;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CallContainer) == 204 && offsetof(CallContainer, Request) == 12);
static_assert(sizeof(ReplyContainer) == 76 && offsetof(ReplyContainer, Result) == 12);
#endif

class PluginThread : public threads::thread {
public:
    PluginThread(PluginEntryPoint entry, const CallContainer& call, const ReplyContainer& reply,
                 std::shared_ptr<PluginCalls> calls);
    ~PluginThread() override;

    // False when the private payload copy could not be allocated.
    bool ready() const { return ready_; }

protected:
    void execute() override;
    void cleanup() override;

private:
    PluginEntryPoint entry;
    CallContainer call;
    ReplyContainer reply;
    std::shared_ptr<PluginCalls> calls_;
    bool ready_ = true;
};

// Builds the containers' headers around request and result (already filled
// in by the caller) and starts the call. Returns the thread, or null when
// nothing was started: a null entry, or the call could not be started.
PluginThread* StartPluginCall(PluginEntryPoint entry, const ReadRequest& request, const ReadResult& result,
                              const std::shared_ptr<PluginCalls>& calls);
PluginThread* StartPluginCall(PluginEntryPoint entry, const IoctlRequest& request, const IoctlResult& result,
                              const std::shared_ptr<PluginCalls>& calls);

}  // namespace zv
