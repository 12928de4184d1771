#include "bus/plugin_thread.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bus/blocks.h"

PluginThread::PluginThread(PluginEntryPoint entryPoint, const CallContainer& callIn,
                           const ReplyContainer& replyIn, std::shared_ptr<DeferredCalls> calls)
    : threads::thread(/*autofree=*/true), entry(entryPoint), calls_(std::move(calls)) {
    std::memcpy(&call, &callIn, sizeof call);
    std::memcpy(&reply, &replyIn, sizeof reply);
    if (call.EntryKind == ENTRY_KIND_READ && call.Request.Read.Data != nullptr) {
        const uint32_t length = call.Request.Read.Length;
        void* copy = std::malloc(length == 0 ? 1 : length);
        if (copy == nullptr) {
            call.Request.Read.Data = nullptr;
            ready_ = false;
            return;
        }
        std::memcpy(copy, callIn.Request.Read.Data, length);
        call.Request.Read.Data = copy;
    }
}

PluginThread::~PluginThread() = default;

void PluginThread::execute() {
    entry(&call.Request, &reply.Result);
    // From here on no code of the plugin runs on this thread.
    calls_->running.fetch_sub(1, std::memory_order_acq_rel);
}

void PluginThread::cleanup() {
    if (call.EntryKind == ENTRY_KIND_READ && call.Request.Read.Data != nullptr) {
        std::free(call.Request.Read.Data);
        call.Request.Read.Data = nullptr;
    }
}

namespace {

PluginThread* Launch(PluginEntryPoint entry, const CallContainer& call, const ReplyContainer& reply,
                     const std::shared_ptr<DeferredCalls>& calls) {
    if (entry == nullptr) return nullptr;
    PluginThread* thread = new (std::nothrow) PluginThread(entry, call, reply, calls);
    if (thread == nullptr) return nullptr;
    if (!thread->ready()) {
        delete thread;
        return nullptr;
    }
    calls->running.fetch_add(1, std::memory_order_acq_rel);
    thread->start();
    return thread;
}

// Wraps a request and its result block, already prepared by the starter, in
// the containers of one call and starts it.
template <class Request, class Result>
PluginThread* Wrap(PluginEntryPoint entry, uint32_t entryKind, const Request& request, const Result& result,
                   const std::shared_ptr<DeferredCalls>& calls) {
    static_assert(sizeof request <= sizeof(CallContainer::Request) && sizeof result <= sizeof(ReplyContainer::Result));
    CallContainer call;
    ReplyContainer reply;
    PrepareBlock(call);
    PrepareBlock(reply);
    call.EntryKind = reply.EntryKind = entryKind;
    std::memcpy(call.Request.Bytes, &request, sizeof request);
    std::memcpy(reply.Result.Bytes, &result, sizeof result);
    return Launch(entry, call, reply, calls);
}

}  // namespace

PluginThread* StartPluginCall(PluginEntryPoint entry, const ReadRequest& request, const ReadResult& result,
                              const std::shared_ptr<DeferredCalls>& calls) {
    return Wrap(entry, ENTRY_KIND_READ, request, result, calls);
}

PluginThread* StartPluginCall(PluginEntryPoint entry, const IoctlRequest& request, const IoctlResult& result,
                              const std::shared_ptr<DeferredCalls>& calls) {
    return Wrap(entry, ENTRY_KIND_IOCTL, request, result, calls);
}
