#include "bus/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bus/blocks.h"
#include "bus/bus.h"
#include "bus/plugin_thread.h"

namespace zv {

SchedulerThread::SchedulerThread(Bus* servedBus) : threads::thread(false), bus(servedBus) {}

SchedulerThread::~SchedulerThread() { waitfor(); }

void SchedulerThread::StartInitialReads() {
    ReadRequest request;
    ReadResult result;
    PrepareRead(request, result);
    for (PluginRecord& plugin : bus->plugins_.Records()) {
        if (!plugin.library || !plugin.info.TakesRequests) continue;
        plugin.readThread = StartPluginCall(plugin.Read, request, result, plugin.calls);
    }
}

void SchedulerThread::PostTimeChange(long long seconds) {
    char text[64];
    // A long long: a jump beyond the int range (a clock that starts at 1970
    // and is set to a date after 2038) is still told exactly.
    const int length = std::snprintf(text, sizeof text, "system time changed by %lld seconds", seconds);
    EventRecord notice;
    PrepareBlock(notice);
    notice.Length = static_cast<uint32_t>(length);
    notice.Data = text;
    notice.Source = CORE_ID;
    notice.Flags = EVENT_CLASS_6;
    notice.Address = kTimeChangeAddress;
    PostResult result{sizeof(PostResult), 1, POST_OK};
    // A refused notice is lost; the watch goes on.
    bus->Post(notice, result);
}

void SchedulerThread::execute() {
    released_.wait();
    if (get_signaled()) return;
    StartInitialReads();
    time_t previous = 0;
    for (unsigned tick = 1; !get_signaled(); ++tick) {
        relax(kSchedulerTickMs);
        bus->Housekeeping(tick);
        const time_t now = bus->wallClock_();
        if (previous == 0) {
            previous = now;
            continue;
        }
        // Whole seconds, any fraction dropped toward zero.
        const long long difference = static_cast<long long>(std::difftime(now, previous));
        if (std::llabs(difference) >= kClockJumpThresholdSeconds) PostTimeChange(difference);
        previous = now;
    }
}

}  // namespace zv
