// The bridge's log lines go where the core's own go: to standard error in a
// foreground run, to the system log when the core runs as a service (its
// standard error is then /dev/null, or closed). One or the other, never
// both: a foreground run on a machine whose system log socket is slow or
// full must never wait for it.
#pragma once

#include <syslog.h>

namespace mqttbridge {

// Decides, once, where lines go; called by Load.
void ChooseLogTarget();
void Log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace mqttbridge
