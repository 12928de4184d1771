/*
 * Polls waitpid without blocking every 5 ms until the child is reaped, waitpid fails or the
 * deadline calls for SIGKILL.
 */
#include "reap.h"

#include <signal.h>
#include <sys/wait.h>

#include "clock.h"

namespace zv::bench {

void ReapWithin(pid_t child, int64_t timeoutNs) {
    const int64_t deadline = NowNs() + timeoutNs;
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        if (NowNs() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        SleepForNs(5 * kNsPerMs);
    }
}

}  // namespace zv::bench
