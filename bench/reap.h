// Ending the benchmark's child processes (cores, brokers) by their PID.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zv::bench {

// Waits up to timeoutNs for child to end, then kills it (SIGKILL) and
// reaps it; never leaves a zombie behind.
void ReapWithin(pid_t child, int64_t timeoutNs);

}  // namespace zv::bench
