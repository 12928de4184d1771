// The delivery thread: takes queued records in order and hands each to the
// plugins that should see it, sharing one payload copy among them.
//
// Per plugin, in table order, the first rule that applies:
//   Flags has EVENT_NOTIFY_OTHERS and the plugin is not the source: IOCTL 2;
//   otherwise Flags has EVENT_NOTIFY_ALL: IOCTL 3;
//   otherwise the masks match deliveryPattern(Address) and the plugin takes
//   events: Write;
//   otherwise nothing.
// Each receiver holds the payload for the call and keeps holding it when it
// answers Keep nonzero. The core holds it for the whole pass under a key of
// its own; whoever drops the last hold frees it and, for an answer, frees
// its request handle.
#pragma once

#include "threads/thread.h"

struct Core;

class EventHandlerThread : public threads::thread {
public:
    explicit EventHandlerThread(Core* core);
    ~EventHandlerThread() override;

protected:
    void execute() override;

private:
    Core* core;
};

// Creates, stores and starts the Core's delivery thread.
bool StartEventThread(Core& core);

// Delivers every queued record, including those queued meanwhile; returns
// when the queue is empty.
void DeliverQueued(Core& core);

// True on the delivery thread, where a post must never wait for a handle.
bool OnDeliveryThread();
