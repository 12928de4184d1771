/*
 * Runs one Read or IOCTL call on a thread that owns everything the call needs. StartPluginCall
 * wraps the request and result blocks in containers, Launch builds the thread object, which copies
 * the payload, and then counts the call and starts it. On the new thread, execute counts the call
 * out of starting, enters the plugin and counts it out of running; cleanup frees the payload copy.
 * A start that fails takes its counts back and is reported through a limiter shared by all
 * plugins.
 */
#include "bus/plugin_thread.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bus/blocks.h"
#include "bus/entry_call.h"
#include "bus/notice.h"

namespace zv {

namespace {

// A flood of requests to a plugin whose calls pile up can fail thousands
// of starts a second; one line every few seconds says it.
NoticeLimiter notStartedNotices(std::chrono::seconds(5));

const char* EntryNameOf(uint32_t entryKind) {
    return entryKind == ENTRY_KIND_READ ? ENTRY_NAME_READ : ENTRY_NAME_IOCTL;
}

void ReportNotStarted(const PluginCalls& calls, uint32_t entryKind, const char* why) {
    unsigned long suppressed = 0;
    if (!notStartedNotices.Allow(suppressed)) return;
    // One limiter serves every plugin, so the calls counted in suppressed may belong to plugins
    // other than the one named here.
    if (suppressed == 0)
        Notice(NoticeLevel::kWarning, "plugin %s: a %s call was not started: %s", calls.name.c_str(),
               EntryNameOf(entryKind), why);
    else
        Notice(NoticeLevel::kWarning, "plugin %s: a %s call was not started: %s (%lu more calls not started before)",
               calls.name.c_str(), EntryNameOf(entryKind), why, suppressed);
}

}  // namespace

PluginThread::PluginThread(PluginEntryPoint entryPoint, const CallContainer& callIn, const ReplyContainer& replyIn,
                           std::shared_ptr<PluginCalls> calls)
    : threads::thread(/*autofree=*/true), entry(entryPoint), calls_(std::move(calls)) {
    // After this copy the request's Data is still the poster's pointer; the block below replaces
    // it for a Read.
    std::memcpy(&call, &callIn, sizeof call);
    std::memcpy(&reply, &replyIn, sizeof reply);
    if (call.EntryKind == ENTRY_KIND_READ && call.Request.Read.Data != nullptr) {
        const uint32_t length = call.Request.Read.Length;
        // A Read may carry a non-null pointer with length 0. malloc(0) may return null, which
        // would pass for a lack of memory, so one byte is asked for instead.
        void* copy = std::malloc(length == 0 ? 1 : length);
        if (copy == nullptr) {
            // Data still points to the poster's buffer here; it is cleared so that cleanup can
            // never free memory this object does not own.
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
    calls_->starting.fetch_sub(1, std::memory_order_release);
    // Counted out on return and also when the plugin ends this thread: from
    // then on no code of the plugin runs on it.
    struct RunningCount {
        std::atomic<int>& running;
        ~RunningCount() { running.fetch_sub(1, std::memory_order_acq_rel); }
    } counted{calls_->running};
    // calls_ shares ownership of the name, so the string stays valid through the call even when
    // the plugin's record is already gone.
    CallEntry<CallThread::kItsOwn>(entry, calls_->name.c_str(), EntryNameOf(call.EntryKind), &call.Request,
                                   &reply.Result);
}

void PluginThread::cleanup() {
    if (call.EntryKind == ENTRY_KIND_READ && call.Request.Read.Data != nullptr) {
        std::free(call.Request.Read.Data);
        call.Request.Read.Data = nullptr;
    }
}

namespace {

PluginThread* Launch(PluginEntryPoint entry, const CallContainer& call, const ReplyContainer& reply,
                     const std::shared_ptr<PluginCalls>& calls) {
    // A plugin that does not export the entry is no failure, so nothing is reported.
    if (entry == nullptr) return nullptr;
    PluginThread* thread = new (std::nothrow) PluginThread(entry, call, reply, calls);
    // Two shortages end here: new returned null for the object, or the payload copy failed and
    // ready() is false. Deleting null does nothing.
    if (thread == nullptr || !thread->ready()) {
        delete thread;
        ReportNotStarted(*calls, call.EntryKind, "no memory for it");
        return nullptr;
    }
    // Both counts go up before the thread can run, because the thread lowers them itself: a short
    // call may be over before try_start returns, and counting afterwards would let them drop below
    // zero for a while.
    calls->running.fetch_add(1, std::memory_order_acq_rel);
    calls->starting.fetch_add(1, std::memory_order_relaxed);
    if (!thread->try_start()) {
        calls->starting.fetch_sub(1, std::memory_order_relaxed);
        calls->running.fetch_sub(1, std::memory_order_acq_rel);
        delete thread;
        ReportNotStarted(*calls, call.EntryKind, "the system refused a thread");
        return nullptr;
    }
    // The thread may already have finished and deleted itself, so from here on only the starter's
    // own call and calls are used, and thread is passed on as a bare value.
    calls->figures.CountDeferredCall(call.EntryKind);
    return thread;
}

// Wraps a request and its result block, already prepared by the starter, in
// the containers of one call and starts it.
template <class Request, class Result>
PluginThread* Wrap(PluginEntryPoint entry, uint32_t entryKind, const Request& request, const Result& result,
                   const std::shared_ptr<PluginCalls>& calls) {
    // The assertion keeps both copies below inside the unions. entryKind must match the type of
    // request, since the thread decides by it alone whether there is a payload to copy and free.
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
                              const std::shared_ptr<PluginCalls>& calls) {
    return Wrap(entry, ENTRY_KIND_READ, request, result, calls);
}

PluginThread* StartPluginCall(PluginEntryPoint entry, const IoctlRequest& request, const IoctlResult& result,
                              const std::shared_ptr<PluginCalls>& calls) {
    return Wrap(entry, ENTRY_KIND_IOCTL, request, result, calls);
}

}  // namespace zv
