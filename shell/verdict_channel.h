// The start-up verdict from the service to the process that started it: one
// int through a pipe made before the fork; only the first value sent
// arrives.
//
// libdaemon's own channel (daemon_retval_*) keeps the pipe's writing end
// open in the waiting parent too, so a service that dies before its verdict
// never shows as the end of the pipe, and the parent sits out the whole
// time-out. Here each side keeps only its own end after the fork, and the
// parent also watches the service's process (through a pidfd, or by
// looking every tenth of a second where there is none): the wait ends as
// soon as the service is gone, even when a process it started still holds
// the writing end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace zv {

class VerdictChannel {
public:
    // Both ends close on exec and lie above the standard descriptors, which
    // the fork into the background points at /dev/null.
    VerdictChannel();
    ~VerdictChannel();
    VerdictChannel(const VerdictChannel&) = delete;
    VerdictChannel& operator=(const VerdictChannel&) = delete;

    // After the fork, in the process that waits / in the service.
    void KeepReadingEnd();
    void KeepWritingEnd();

    // In the service: sends value unless one was sent before, then closes
    // the channel. Nothing to send on is no error.
    void Send(int value);

    // In the waiting process: the value, or nullopt when timeout passes,
    // the service ends or the channel fails before a value arrives.
    std::optional<int> Wait(pid_t service, std::chrono::milliseconds timeout);

private:
    int reading_ = -1;
    int writing_ = -1;
};

}  // namespace zv
