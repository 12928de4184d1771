#include "shell/service_runner.h"

#include <sys/select.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include <libdaemon/dfork.h>
#include <libdaemon/dlog.h>
#include <libdaemon/dpid.h>
#include <libdaemon/dsignal.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "host/core.h"
#include "shell/crash_report.h"
#include "shell/executable_path.h"
#include "shell/log_syslog.h"
#include "shell/verdict_channel.h"
#include "threads/fatal.h"

namespace zv {

namespace {

// Values the child sends its parent; only the first one arrives.
enum Verdict : int {
    kRunning = 0,
    kNoPidFile = 1,
    kNoSignalHandling = 2,
    kCoreNotStarted = 3,
    kServiceEnded = -1,
};

int AwaitVerdict(VerdictChannel& verdict, pid_t service) {
    const std::optional<int> value = verdict.Wait(service, std::chrono::seconds(kVerdictWaitSeconds));
    if (value && *value == 0) return 0;
    if (value && *value > 0) {
        wxLogError("Daemon returned %i", *value);
        return *value;
    }
    wxLogError(_("Timeout waiting for service to signal that it is running."));
    wxLogError(_("Please verify that the service is responding by connecting to it with a client."));
    return 255;
}

// libdaemon writes its own lines (daemon_log) after an openlog() with its
// options, LOG_PID alone, which would hold for every later line of the
// process: the console fallback would be gone. So every libdaemon call that
// may log runs through here, which gives the system log the target's
// options back, leaving errno as the call left it. libdaemon could be told
// to write elsewhere (daemon_log_use), but only to standard error or
// output, which the service has not; its lines say what failed where, the
// PID file's path for one, and stay in the system log.
template <class Call>
auto LibdaemonCall(wxLogSyslog& log, Call call) {
    const auto result = call();
    const int error = errno;
    log.Reopen();
    errno = error;
    return result;
}

// Blocks until a stop signal arrives or the signal channel fails.
void WaitForStopSignal(wxLogSyslog& log) {
    const int signalFd = daemon_signal_fd();
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(signalFd, &watched);
    for (;;) {
        fd_set ready = watched;
        if (select(FD_SETSIZE, &ready, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            wxLogSysError("select() failed.");
            return;
        }
        if (!FD_ISSET(signalFd, &ready)) continue;
        const int signalNumber = LibdaemonCall(log, [] { return daemon_signal_next(); });
        if (signalNumber <= 0) {
            wxLogSysError("daemon_signal_next() failed.");
            return;
        }
        if (signalNumber == SIGINT || signalNumber == SIGQUIT || signalNumber == SIGTERM) {
            wxLogMessage("Received signal %i, Exiting...", signalNumber);
            return;
        }
        wxLogWarning("Received signal %i but did nothing with it.", signalNumber);
    }
}

int RunChild(Core& core, const wxFileName& executableFile, VerdictChannel& verdict) {
    umask(022);
    EnterExecutableFolder(executableFile, core.executableBytes);
    // Stays the active target for the rest of the process.
    wxLogSyslog* const log = new wxLogSyslog(kServiceIdentity);
    wxLog::SetActiveTarget(log);
    // Standard error is /dev/null from here on: the thread layer's last
    // words and a crash's report go to the system log as well.
    threads::fatal_to_syslog(true);
    const CrashReport crashReport(kServiceIdentity);

    // A PID file left by an instance that died (a crash, SIGKILL) would
    // fail every later start: libdaemon removes it when the process it
    // names is gone. One that another running instance owns stays its own.
    LibdaemonCall(*log, [] { return daemon_pid_file_is_running(); });
    const bool pidFileCreated = LibdaemonCall(*log, [] { return daemon_pid_file_create(); }) == 0;
    if (!pidFileCreated) {
        wxLogSysError("Could not create PID file");
        verdict.Send(kNoPidFile);
    }
    // The three stop signals, and three more that would otherwise end the
    // service without a stop: the wait logs those and goes on.
    const bool signalsRegistered = LibdaemonCall(*log, [] {
                                       return daemon_signal_init(SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, 0);
                                   }) == 0;
    if (!signalsRegistered) {
        wxLogSysError("Could not register signal handlers");
        verdict.Send(kNoSignalHandling);
    }

    if (!core.Start()) {
        wxLogSysError("Service routine did not start.");
        verdict.Send(kCoreNotStarted);
    } else {
        wxLogMessage("Successfully started");
        verdict.Send(kRunning);
        // Without the signal descriptor there is nothing to wait on.
        if (signalsRegistered) WaitForStopSignal(*log);
    }

    core.Stop();
    verdict.Send(kServiceEnded);
    daemon_signal_done();
    if (pidFileCreated) daemon_pid_file_remove();
    wxLogMessage("Done");
    return 0;
}

}  // namespace

int RunService(Core& core, const wxFileName& executableFile) {
    // One identity for the PID file and for every line in the system log,
    // libdaemon's own included.
    daemon_pid_file_ident = kServiceIdentity;
    daemon_log_ident = kServiceIdentity;
    VerdictChannel verdict;

    const pid_t pid = daemon_fork();
    if (pid < 0) return errno;
    if (pid > 0) {
        verdict.KeepReadingEnd();
        return AwaitVerdict(verdict, pid);
    }
    verdict.KeepWritingEnd();
    return RunChild(core, executableFile, verdict);
}

}  // namespace zv
