// What ends the foreground run: a key (one byte read from standard input),
// the end of standard input, a standard input that is missing or cannot be
// read, SIGINT or SIGTERM. Whichever comes first, the run stops the same way.
#pragma once

namespace zv {

class ForegroundStop {
public:
    // Takes SIGINT and SIGTERM over, through libdaemon's signal descriptor,
    // from here on: one that arrives before Wait() (during the core's start,
    // say) ends that wait at once. When they cannot be taken over, the
    // system error is logged, both keep their default action, and only
    // standard input ends the wait.
    ForegroundStop();
    // Releases libdaemon's signal descriptor. The two signals stay caught,
    // and are lost, until the process ends: the stop is under way by then.
    ~ForegroundStop();
    ForegroundStop(const ForegroundStop&) = delete;
    ForegroundStop& operator=(const ForegroundStop&) = delete;

    // Blocks until one of the events above.
    void Wait();

private:
    bool signalsTaken_;
};

}  // namespace zv
