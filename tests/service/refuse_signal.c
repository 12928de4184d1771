/* Preloaded into the core: refuses a handler for REFUSED_SIGNAL (SIGQUIT
 * unless defined otherwise), as the system would refuse a signal it cannot
 * handle, so that registering the stop signals fails. Everything else
 * reaches the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stddef.h>

#ifndef REFUSED_SIGNAL
#define REFUSED_SIGNAL SIGQUIT
#endif

typedef int (*SigactionFunction)(int, const struct sigaction*, struct sigaction*);

__attribute__((visibility("default"))) int sigaction(int signum, const struct sigaction* action,
                                                     struct sigaction* previous) {
    if (signum == REFUSED_SIGNAL && action != NULL) {
        errno = EINVAL;
        return -1;
    }
    static SigactionFunction next = NULL;
    if (next == NULL) next = (SigactionFunction)dlsym(RTLD_NEXT, "sigaction");
    return next(signum, action, previous);
}
