// The foreground run (-d / --debug): start the core, wait for what ends the
// run (a key, the end of standard input, SIGINT or SIGTERM; see
// foreground_stop.h), stop the core. A fatal signal meanwhile is reported
// (crash_report.h) before it ends the process.
#pragma once

namespace zv {
struct Core;
}

// 0 after a clean stop; 1 when the core did not start.
int RunInForeground(zv::Core& core);
