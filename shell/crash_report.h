// The report of a fatal signal: while a CrashReport lives, SIGSEGV, SIGBUS,
// SIGILL, SIGFPE or SIGABRT on any thread writes one report before the
// process ends. It names the signal and where the thread was: the plugin
// file and entry point of the plugin call it was inside
// (zv::CurrentPluginCall()), or "core"; then a backtrace follows. It goes
// to standard error and, as one entry under LOG_DAEMON | LOG_CRIT, to the
// system log: a datagram of its own to /dev/log, in the form
// "<priority>identity[pid]: text" without a time stamp, since neither
// syslog() nor the local time may be used in a signal handler. Everything the
// handler does is async-signal-safe.
//
// Then the signal takes the action it had before (its default one, unless
// someone else, a sanitizer say, handled it first): the exit status and the
// core dump are those of the signal itself. Only the first crashing thread
// reports; another one that crashes meanwhile waits for the first to end
// the process (for a few seconds at most).
//
// The handler runs on an alternate signal stack on the thread that makes the
// object, and on the thread layer's threads, which have one each: a stack
// overflow there is reported too. Other threads (the plugins' own) need a
// stack to spare for it.
#pragma once

#include <signal.h>

#include "threads/signal_stack.h"

namespace zv {

class CrashReport {
public:
    // identity: the system log's identity for the entry; kept, not copied.
    // One at a time per process. The first backtrace() loads a library,
    // which a signal handler could not: it is done here.
    explicit CrashReport(const char* identity);
    // The earlier actions of the five signals come back, then this thread's
    // earlier alternate stack.
    ~CrashReport();
    CrashReport(const CrashReport&) = delete;
    CrashReport& operator=(const CrashReport&) = delete;

    static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

private:
    threads::signal_stack stack_;
};

}  // namespace zv
