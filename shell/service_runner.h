// The background service: fork with a start-up verdict for the parent, a
// PID file, the system log, and a clean stop on SIGINT, SIGTERM or SIGQUIT.
//
// The parent waits up to 60 seconds for the child's first value and exits
// with it: 0 running, 1 no PID file, 2 no signal handling, 3 the core did
// not start, 255 no verdict in time or the child gone without one (a
// crash); errno when the fork fails. The child logs to syslog under
// "zizuvavizav", runs the core until a stop signal and exits 0. SIGHUP,
// SIGUSR1 and SIGUSR2 are logged and change nothing; a fatal signal is
// reported (crash_report.h) before it ends the child.
#pragma once

#include <wx/filename.h>

namespace zv {

struct Core;

inline constexpr const char* kServiceIdentity = "zizuvavizav";
inline constexpr int kVerdictWaitSeconds = 60;

// Returns the process exit status (of the parent, or of the child when its
// service ends).
int RunService(Core& core, const wxFileName& executableFile);

}  // namespace zv
