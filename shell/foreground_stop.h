// What ends the foreground run. At a terminal (-d): a key (one byte read
// from standard input), the end of standard input, a standard input that is
// missing or cannot be read, SIGINT, SIGTERM or SIGHUP (the terminal went).
// Under a supervisor (-f): SIGINT or SIGTERM alone; standard input is never
// looked at, so a closed one or /dev/null does not end the run. Whichever
// comes first, the run stops the same way. SIGUSR1, SIGUSR2 and, under -f,
// SIGHUP are logged as a warning and change nothing, as in the service.
#pragma once

namespace zv {

enum class StopOn {
    kInputOrSignal,  // -d
    kSignalOnly,     // -f
};

class ForegroundStop {
public:
    // Takes the signals above over, through libdaemon's signal descriptor,
    // from here on: one that stops the run and arrives before Wait() (during
    // the core's start, say) ends that wait at once. When they cannot be
    // taken over, the system error is logged, all keep their default action, and only
    // standard input ends the wait (and nothing does under kSignalOnly: see
    // SignalsTaken).
    explicit ForegroundStop(StopOn stopOn = StopOn::kInputOrSignal);
    // Releases libdaemon's signal descriptor. The signals stay caught,
    // and are lost, until the process ends: the stop is under way by then.
    ~ForegroundStop();
    ForegroundStop(const ForegroundStop&) = delete;
    ForegroundStop& operator=(const ForegroundStop&) = delete;

    // False when the signals could not be taken over.
    bool SignalsTaken() const { return signalsTaken_; }

    // Blocks until one of the events above.
    void Wait();

private:
    StopOn stopOn_;
    bool signalsTaken_;
};

}  // namespace zv
