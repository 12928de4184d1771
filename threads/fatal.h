// The thread layer's one failure path: the operating system refused a thread,
// mutex or condition variable. Nothing above this layer can recover from
// that, so the process ends here with a line on standard error, and in the
// system log too where standard error goes nowhere.
#pragma once

namespace zv::threads {

// Codes printed in the internal error line.
enum FatalCode : int {
    kFatalThreadCreate = 0x0301,
    kFatalMutex = 0x0302,
};

// Writes "\nInternal [%04x]: %s\n" to standard error, and the same line
// without its line breaks to the system log when fatal_to_syslog(true) was
// called, then ends the process with status 1, without running exit
// handlers (other threads may hold any lock at this point).
[[noreturn]] void fatal(int code, const char* message);

// Whether fatal() also writes to the system log (at first it does not), with
// priority LOG_DAEMON | LOG_CRIT under the identity and options of the
// process's latest openlog(). For a process whose standard error nobody
// reads, such as a service; any thread may call it at any time.
void fatal_to_syslog(bool on);

}  // namespace zv::threads
