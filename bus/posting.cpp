/*
 * Sorts a posted record by kind, then either queues a private copy for the delivery thread or acts
 * on it at once on the poster's thread and wakes the delivery thread. An event is copied, admitted
 * if it is an answer, and queued, in that order; a step that fails undoes the ones before it. The
 * check at the start of PostRecord only refuses early: the gate may shut right after it, so
 * Enqueue and Wake each pass the gate themselves.
 */
#include "bus/posting.h"

#include <cstdlib>
#include <cstring>

#include "bus/requests.h"
#include "host/core.h"

namespace {

// Appends one record and wakes the delivery thread, if the core still runs.
bool Enqueue(Core& core, const EventRecord& record) {
    // The pass is held until the function returns, so PostGate::Close cannot finish between the
    // push and the post, while the queue and the event are still in use.
    PostGate::Pass pass(core.postGate);
    if (!pass) return false;
    {
        threads::scoped_lock hold(core.queueLock);
        core.eventQueue.push(record);
    }
    // Posted after queueLock is released, so the woken thread does not run straight into a lock
    // this one still holds.
    core.wakeEvent->post();
    return true;
}

// Wakes the delivery thread after a release, cancellation or request, as
// every accepted post does.
void Wake(Core& core) {
    PostGate::Pass pass(core.postGate);
    if (pass) core.wakeEvent->post();
}

void PostEvent(Core& core, const EventRecord& posted, PostResult& result) {
    EventRecord queued;
    std::memcpy(&queued, &posted, sizeof queued);
    if (posted.Data != nullptr && posted.Length != 0) {
        queued.Data = std::malloc(posted.Length);
        if (queued.Data == nullptr) {
            result.Result = POST_NO_MEMORY;
            return;
        }
        std::memcpy(queued.Data, posted.Data, posted.Length);
    } else {
        // Either half missing makes the payload empty: null Data with Length 100 is queued as null
        // and 0, and the poster's pointer never gets into the queue.
        queued.Data = nullptr;
        queued.Length = 0;
    }
    // The answer is admitted under the address of its copy, so the copy has to exist first;
    // ReleaseAnswer below is given the same handle and address.
    if (queued.Handle != 0 && !AdmitAnswer(core, queued.Handle, queued.Data)) {
        std::free(queued.Data);
        result.Result = POST_DROPPED;
        return;
    }
    if (!Enqueue(core, queued)) {
        // Stopped while this answer waited: give its handle back.
        ReleaseAnswer(core.waiterTable, queued.Handle, queued.Data);
        std::free(queued.Data);
        result.Result = POST_DROPPED;
        return;
    }
    result.Result = POST_OK;
}

}  // namespace

void PostRecord(Core& core, const EventRecord& record, PostResult& result) {
    if (!core.postGate.IsOpen()) {
        result.Result = POST_DROPPED;
        return;
    }
    if (record.Flags == EVENT_RELEASE) {
        ReleasePayload(core, record);
    } else if (record.Source != 0) {
        PostEvent(core, record, result);
        return;
    } else if (record.Flags == EVENT_CANCEL) {
        CancelHandle(core, record.Handle);
    } else {
        FanOutRequest(core, record);
    }
    Wake(core);
    result.Result = POST_OK;
}

extern "C" int32_t HostCallback(EventRecord* record, PostResult* result) {
    // With no result block the outcome could not be told, so the record is not posted at all.
    if (result == nullptr) return 0;
    Core* core = hostCore.load(std::memory_order_acquire);
    if (record == nullptr || core == nullptr) {
        result->Result = POST_DROPPED;
        return 0;
    }
    PostRecord(*core, *record, *result);
    return 0;
}
