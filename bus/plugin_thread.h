// Deferred plugin calls: one IOCTL or Read call on a thread of its own, so
// that whoever starts it never waits for the plugin.
//
// A PluginThread carries private copies of the request and result blocks,
// and of the payload a Read request points to, all made on the starter's
// thread before StartPluginCall returns: the starter's blocks and the
// poster's buffer may go away at once. The thread calls the entry once,
// ignores what it returns, frees its copy and deletes itself. Nobody waits
// for it; the pointer StartPluginCall returns may only be compared and
// cleared, never dereferenced.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "threads/thread.h"
#include "zizuvavizav_plugin.h"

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

// Counts one plugin's deferred calls still inside its code, so that its
// library is never closed under a running call.
struct DeferredCalls {
    std::atomic<int> running{0};
};

class PluginThread : public threads::thread {
public:
    PluginThread(PluginEntryPoint entry, const CallContainer& call, const ReplyContainer& reply,
                 std::shared_ptr<DeferredCalls> calls);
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
    std::shared_ptr<DeferredCalls> calls_;
    bool ready_ = true;
};

// Builds the containers' headers around request and result (already filled
// in by the caller) and starts the call. Returns the thread, or null when
// nothing was started: a null entry, or no memory for the payload copy.
PluginThread* StartPluginCall(PluginEntryPoint entry, const ReadRequest& request,
                              const ReadResult& result, const std::shared_ptr<DeferredCalls>& calls);
PluginThread* StartPluginCall(PluginEntryPoint entry, const IoctlRequest& request,
                              const IoctlResult& result, const std::shared_ptr<DeferredCalls>& calls);
