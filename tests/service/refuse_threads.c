/* Preloaded into the service: the system refuses every new thread, as it
 * does when a process limit is reached, so that the core's first thread
 * takes the thread layer's fatal path. */
#include <errno.h>
#include <pthread.h>

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                          void* (*body)(void*), void* argument) {
    (void)thread;
    (void)attributes;
    (void)body;
    (void)argument;
    return EAGAIN;
}
