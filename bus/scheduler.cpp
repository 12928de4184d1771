#include "bus/scheduler.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bus/plugin_thread.h"
#include "bus/posting.h"
#include "host/core.h"

SchedulerThread::SchedulerThread(Core* servedCore) : threads::thread(false), core(servedCore) {}

SchedulerThread::~SchedulerThread() { waitfor(); }

void SchedulerThread::StartInitialReads() {
    ReadRequest request;
    ReadResult result;
    std::memset(&request, 0, sizeof request);
    std::memset(&result, 0, sizeof result);
    request.Size = sizeof request;
    request.Version = 1;
    request.Flag = 1;
    result.Size = sizeof result;
    result.Version = 1;
    // The table does not change while the scheduler runs.
    for (PluginRecord& plugin : core->plugins) {
        if (!plugin.library || !plugin.info.TakesRequests) continue;
        plugin.readThread = StartPluginCall(plugin.Read, request, result, plugin.deferredCalls);
    }
}

void SchedulerThread::PostTimeChange(int seconds) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "system time changed by %d seconds", seconds);
    EventRecord notice;
    std::memset(&notice, 0, sizeof notice);
    notice.Size = sizeof notice;
    notice.Version = 1;
    notice.Length = static_cast<uint32_t>(length);
    notice.Data = text;
    notice.Source = CORE_ID;
    notice.Flags = EVENT_CLASS_6;
    notice.Address = kTimeChangeAddress;
    PostResult result{sizeof(PostResult), 1, POST_OK};
    // A refused notice is lost; the watch goes on.
    PostRecord(*core, notice, result);
}

void SchedulerThread::execute() {
    StartInitialReads();
    time_t previous = 0;
    while (!get_signaled()) {
        relax(kSchedulerTickMs);
        const time_t now = core->wallClock();
        if (previous == 0) {
            previous = now;
            continue;
        }
        const double difference = std::trunc(std::difftime(now, previous));
        if (std::fabs(difference) >= kClockJumpThresholdSeconds) PostTimeChange(static_cast<int>(difference));
        previous = now;
    }
}

bool StartScheduler(Core& core) {
    core.schedulerThread = std::make_unique<SchedulerThread>(&core);
    core.schedulerThread->start();
    return true;
}
