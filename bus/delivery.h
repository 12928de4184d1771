// The delivery thread: takes queued records in order and hands each to the
// plugins that should see it, sharing one payload copy among them.
//
// Per plugin, in table order, the first rule that applies:
//   Flags has EVENT_NOTIFY_OTHERS and the plugin is not the source: IOCTL 2;
//   otherwise Flags has EVENT_NOTIFY_ALL: IOCTL 3;
//   otherwise the masks match deliveryPattern(Address) and the plugin takes
//   events: Write;
//   otherwise nothing (and nothing for a plugin without the chosen entry).
// A receiver that answers Keep nonzero goes on holding the payload until it
// releases it; the pass holds it until the last receiver returned. Whoever
// lets go last frees it and, for an answer, frees its request handle.
//
// The thread takes everything queued in one step and delivers it without
// the queue lock, then sleeps on wakeEvent until a post finds it asleep.
// Told to stop, it delivers what is queued (nothing can be added by then)
// and ends.
#pragma once

#include "threads/semaphore.h"
#include "threads/thread.h"

namespace zv {

class Bus;

// Made and started when the bus opens, before any plugin is loaded, so that
// no plugin can have used up the system's threads by the time the core
// needs it; it delivers nothing until Release.
class EventHandlerThread : public threads::thread {
public:
    explicit EventHandlerThread(Bus* bus);
    ~EventHandlerThread() override;

    // Lets the body begin; once.
    void Release() { released_.post(); }

protected:
    void execute() override;

private:
    Bus* bus;
    threads::semaphore released_{0};
};

// True on the delivery thread, where a post must never wait for a handle.
bool OnDeliveryThread();

}  // namespace zv
