#include "shell/foreground_stop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <libdaemon/dsignal.h>
#include <wx/log.h>

namespace zv {

namespace {

// No descriptor 0, or one that is not open for reading: nothing could ever
// be read from it.
bool InputUnreadable() {
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    return flags < 0 || (flags & O_ACCMODE) == O_WRONLY;
}

}  // namespace

ForegroundStop::ForegroundStop(StopOn stopOn)
    : stopOn_(stopOn), signalsTaken_(daemon_signal_init(SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, 0) == 0) {
    if (signalsTaken_) return;
    wxLogSysError("Could not register signal handlers");
    // Some may have been taken before another failed: all end the process
    // at once again, rather than go into a descriptor nobody reads.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) std::signal(signalNumber, SIG_DFL);
    daemon_signal_done();
}

ForegroundStop::~ForegroundStop() { daemon_signal_done(); }

void ForegroundStop::Wait() {
    const bool watchInput = stopOn_ == StopOn::kInputOrSignal;
    if (watchInput && InputUnreadable()) return;
    int signalFd = signalsTaken_ ? daemon_signal_fd() : -1;
    for (;;) {
        // A negative descriptor is left out of the poll; with neither, the
        // poll sleeps until a signal's default action ends the process.
        pollfd watched[2] = {{watchInput ? STDIN_FILENO : -1, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            wxLogSysError("poll() failed.");
            return;
        }
        if (watched[0].revents != 0) {
            // A byte, the end of input, or an error other than a wait
            // interrupted or a non-blocking input with nothing in it yet.
            char key;
            const ssize_t read = ::read(STDIN_FILENO, &key, 1);
            if (read < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return;
        }
        if (watched[1].revents == 0) continue;
        const int signalNumber = daemon_signal_next();
        if (signalNumber == SIGINT || signalNumber == SIGTERM) return;
        // At a terminal, a hang-up means the terminal is gone, like the end
        // of input; a supervisor's SIGHUP asks for nothing the core does.
        if (signalNumber == SIGHUP && watchInput) return;
        if (signalNumber > 0) {
            wxLogWarning("Received signal %i but did nothing with it.", signalNumber);
            continue;
        }
        if (signalNumber < 0) {
            // The signals are lost from here on; the input still counts.
            // Without it nothing could end the wait: the run stops now.
            wxLogSysError("daemon_signal_next() failed.");
            if (!watchInput) return;
            signalFd = -1;
        }
    }
}

}  // namespace zv
