/*
 * Runs the core around one blocking wait: the signals are taken over first, then the core starts,
 * and Stop() is called only after a start that succeeded.
 */
#include "shell/foreground_run.h"

#include <cstdio>

#include <wx/intl.h>
#include <wx/log.h>

#include "host/core.h"
#include "shell/crash_report.h"
#include "shell/foreground_stop.h"
#include "shell/service_runner.h"

namespace zv {

namespace {

void Say(const char* text) {
    std::fputs(text, stdout);
    // Into a pipe or a file, stdout is fully buffered: without the flush the prompt could stay
    // unseen for the whole wait.
    std::fflush(stdout);
}

}  // namespace

int RunInForeground(Core& core, StopOn stopOn) {
    const CrashReport crashReport(kServiceIdentity);
    Say("starting the core...\n");
    ForegroundStop stop(stopOn);
    if (stopOn == StopOn::kSignalOnly && !stop.SignalsTaken()) {
        wxLogError(_("Core not started: SIGINT and SIGTERM could not be taken over to stop it."));
        return 2;
    }
    if (!core.Start()) {
        wxLogError(_("Core did not start."));
        return 1;
    }
    Say(stopOn == StopOn::kSignalOnly ? "\nthe core runs until SIGINT or SIGTERM\n\n"
                                      : "\npress any key to stop the core\n\n");
    stop.Wait();
    Say("\nstopping the core...\n\n");
    core.Stop();
    return 0;
}

}  // namespace zv
