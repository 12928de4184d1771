#include "shell/foreground_run.h"

#include <cstdio>

#include <wx/intl.h>
#include <wx/log.h>

#include "host/core.h"
#include "shell/crash_report.h"
#include "shell/foreground_stop.h"
#include "shell/service_runner.h"

namespace {

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

int RunInForeground(zv::Core& core, zv::StopOn stopOn) {
    const zv::CrashReport crashReport(kServiceIdentity);
    Say("starting the core...\n");
    zv::ForegroundStop stop(stopOn);
    if (stopOn == zv::StopOn::kSignalOnly && !stop.SignalsTaken()) {
        wxLogError(_("Core not started: SIGINT and SIGTERM could not be taken over to stop it."));
        return 2;
    }
    if (!core.Start()) {
        wxLogError(_("Core did not start."));
        return 1;
    }
    Say(stopOn == zv::StopOn::kSignalOnly ? "\nthe core runs until SIGINT or SIGTERM\n\n"
                                          : "\npress any key to stop the core\n\n");
    stop.Wait();
    Say("\nstopping the core...\n\n");
    core.Stop();
    return 0;
}
