// The foreground runs: start the core, wait for what ends the run (see
// foreground_stop.h), stop the core. -d / --debug is for a terminal and
// ends on a key, the end of standard input, SIGINT or SIGTERM; -f /
// --foreground is for a supervisor and ends on SIGINT or SIGTERM only. Both
// log to standard error, print the same texts on standard output but for
// the prompt, and report a fatal signal (crash_report.h) before it ends the
// process.
#pragma once

#include "shell/foreground_stop.h"

namespace zv {

struct Core;

// 0 after a clean stop; 1 when the core did not start; 2 under kSignalOnly
// when SIGINT and SIGTERM cannot be taken over (nothing could then stop
// the core cleanly), before the core starts.
int RunInForeground(Core& core, StopOn stopOn = StopOn::kInputOrSignal);

}  // namespace zv
