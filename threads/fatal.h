// The thread layer's one failure path: the operating system refused a thread,
// mutex or condition variable. Nothing above this layer can recover from
// that, so the process ends here with a line on standard error.
#pragma once

namespace zv::threads {

// Codes printed in the internal error line.
enum FatalCode : int {
    kFatalThreadCreate = 0x0301,
    kFatalMutex = 0x0302,
    kFatalCondition = 0x0303,
};

// Writes "\nInternal [%04x]: %s\n" to standard error and ends the process
// with status 1, without running exit handlers (other threads may hold any
// lock at this point).
[[noreturn]] void fatal(int code, const char* message);

}  // namespace zv::threads
