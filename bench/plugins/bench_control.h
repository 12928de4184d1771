/*
 * Control blocks of the bench plugins, shared by the plugins (C) and the
 * benchmark (C++), which run in one process.
 *
 * Every plugin exports BENCH_CONTROL_SYMBOL, a function returning its block.
 * The benchmark opens its copy of the plugin file before the core does and
 * fills in the block; the core's dlopen of the same path then finds the same
 * instance. Fields marked "before Start" are read in Load or Open; fields of
 * a round are written by the benchmark only while no round runs, and the
 * plugin's own lock (or, for receivers, the bus's delivery chain) publishes
 * them to the threads that use them. Counters are read and written with the
 * __atomic builtins, which C and C++ share.
 *
 * The receiving side is bench_receive() below, one definition for the
 * plugin and for the benchmark's reference and peer receivers, so all of
 * them do the same work per delivery.
 */
#ifndef ZV_BENCH_CONTROL_H
#define ZV_BENCH_CONTROL_H

#include <stdint.h>
#include <string.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BENCH_CONTROL_SYMBOL "BenchControlBlock"

/* Addresses and masks. Events go to class 0, requests to class 1. */
#define BENCH_EVENT_ADDRESS 0x01000001u /* event pattern 0x02000001 */
#define BENCH_EVENT_MASK 0x02000001u
#define BENCH_REQUEST_ADDRESS 0x01000002u /* request pattern 0x00800002 */
#define BENCH_REQUEST_MASK 0x00800002u
#define BENCH_UNTAKEN_ADDRESS 0x01000004u /* requests no bench plugin takes */

/* BenchPoster.kind */
#define BENCH_POST_EVENTS 0u   /* Source = id, Handle 0, class 0 */
#define BENCH_POST_REQUESTS 1u /* Source 0, a fresh Handle per request, class 1 */

static inline int64_t bench_now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

/* The poster: posting threads of its own, started in Open and joined in
 * Close, idle between rounds. */
typedef struct BenchPoster {
    uint32_t id;      /* before Start; nonzero */
    uint32_t threads; /* before Start: posting threads, 1 to 64 */

    /* One round's orders. */
    uint32_t kind;       /* BENCH_POST_* */
    uint32_t address;    /* Address of every record */
    uint32_t payload;    /* bytes; 0 posts Data null */
    uint32_t stamp;      /* nonzero: bench_now_ns() into Body[0..7] right before each post */
    uint64_t perThread;  /* records each thread posts */
    uint64_t pacingNs;   /* 0: back to back; else one post per period, on absolute deadlines */
    uint32_t nextHandle; /* requests: the first fresh handle (0 counts as 1); advanced past those used */

    uint64_t refused; /* posts answered other than POST_OK, over all rounds */

    /* Set by the plugin: runs one round on every thread, returns once all
     * of them have posted their records. */
    void (*run)(void);
} BenchPoster;

/* A receiver: takes events through Write, answers Keep 0. */
typedef struct BenchReceiver {
    uint32_t id;   /* before Start; 0 derives one from the file's path */
    uint32_t mask; /* before Start: SubscriptionMasks[0]; 0 takes BENCH_EVENT_MASK */

    /* Per round, reset by the benchmark while the bus is idle. */
    uint64_t target;    /* deliveries that complete the round */
    uint64_t delivered; /* written by the one thread that delivers to it */
    int64_t doneNs;     /* bench_now_ns() when delivered reached target, else 0 */
    int64_t *latencies; /* when set: entry time minus the Body stamp, per delivery */
    uint64_t latencyCapacity;
    uint32_t holdUp;  /* nonzero: the next delivery waits inside until it is cleared */
    uint32_t holding; /* nonzero while a delivery waits so */
} BenchReceiver;

/* A request taker: counts Read calls, returns at once. */
typedef struct BenchReader {
    uint32_t id;   /* before Start; nonzero */
    uint32_t mask; /* before Start: SubscriptionMasks[1]; 0 takes BENCH_REQUEST_MASK */

    uint64_t target; /* per round: Read calls with a nonzero handle that complete it */
    uint64_t calls;  /* such calls so far */
    int64_t doneNs;  /* bench_now_ns() when calls reached target, else 0 */
} BenchReader;

/* A keeper: answers Keep 1 and remembers each payload until told to release
 * them all. */
typedef struct BenchKeeper {
    uint32_t id; /* before Start; nonzero */

    void **kept; /* capacity entries, provided by the benchmark */
    uint64_t capacity;
    uint64_t count;  /* payloads kept so far */
    uint64_t target; /* per round: count that completes it */
    int64_t doneNs;

    /* Set by the plugin: posts one release per kept payload, on the caller's
     * thread, and forgets them; returns the number refused. */
    uint64_t (*releaseAll)(void);
} BenchKeeper;

/* Exported by every bench plugin; the block's type is the plugin's. */
typedef void *(*BenchControlFunction)(void);

/* One delivery to a receiver: the clock on entry when latencies are wanted,
 * the hold-up when asked for, the count, and the completion time. The Body
 * holds the poster's stamp in its first eight bytes. Returns Keep (0). */
static inline uint32_t bench_receive(BenchReceiver *receiver, const uint8_t *body) {
    const int64_t entered = receiver->latencies != NULL ? bench_now_ns() : 0;
    if (__atomic_load_n(&receiver->holdUp, __ATOMIC_ACQUIRE)) {
        const struct timespec pause = {0, 100000};
        __atomic_store_n(&receiver->holding, 1u, __ATOMIC_RELEASE);
        while (__atomic_load_n(&receiver->holdUp, __ATOMIC_ACQUIRE)) nanosleep(&pause, NULL);
        __atomic_store_n(&receiver->holding, 0u, __ATOMIC_RELEASE);
    }
    /* One thread delivers to a receiver, so a load and a store count. */
    const uint64_t count = __atomic_load_n(&receiver->delivered, __ATOMIC_RELAXED) + 1;
    if (receiver->latencies != NULL && count <= receiver->latencyCapacity) {
        int64_t stamp;
        memcpy(&stamp, body, sizeof stamp);
        receiver->latencies[count - 1] = entered - stamp;
    }
    __atomic_store_n(&receiver->delivered, count, __ATOMIC_RELEASE);
    if (count == receiver->target) __atomic_store_n(&receiver->doneNs, bench_now_ns(), __ATOMIC_RELEASE);
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif /* ZV_BENCH_CONTROL_H */
