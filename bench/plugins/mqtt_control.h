/*
 * The control block of the bridge benchmark's two plugins, which run in two
 * core processes of their own (core A posts, core B receives through the
 * mqtt_bridge plugin and a broker). The block lives in a file that the
 * benchmark and both plugins map shared; its path is in the environment
 * variable MQTT_BENCH_CONTROL_ENV. Every field is read and written with the
 * __atomic builtins, which C and C++ share and which work across processes
 * on a shared mapping.
 *
 * A round: with no round running, the benchmark sets the orders and clears
 * the counters, then increments round. The poster posts the round's events
 * to MQTT_BENCH_ADDRESS (class 0), each with bench_now_ns() in Body[0..7],
 * the round in Body[8..11] and its index in Body[12..15], and increments
 * postedRound when done. The sink counts, for the current round only, what
 * arrives from the bridge and stores each event's latency by its index.
 */
#ifndef ZV_MQTT_BENCH_CONTROL_H
#define ZV_MQTT_BENCH_CONTROL_H

#include <stdint.h>

#define MQTT_BENCH_CONTROL_ENV "ZV_MQTT_BENCH_CONTROL"
#define MQTT_BENCH_ADDRESS 0x01000001u
#define MQTT_BENCH_MAX_SAMPLES 65536u
#define MQTT_BENCH_POSTER_ID 0x4D51504Fu /* "MQPO" */
#define MQTT_BENCH_SINK_ID 0x4D515349u   /* "MQSI" */

typedef struct MqttBenchControl {
    /* Orders of a round. */
    uint32_t round;   /* incremented to start one */
    uint32_t events;  /* events in the round */
    uint32_t payload; /* bytes per event; 0 posts Data null */
    uint32_t quit;    /* nonzero: the poster's thread ends */
    int64_t pacingNs; /* 0: back to back; else one post per period */

    /* The poster's. */
    uint32_t postedRound; /* the last round whose posting ended */
    uint32_t refused;     /* posts of the round not answered POST_OK */
    int64_t firstPostNs;
    int64_t lastPostNs;

    /* The sink's. */
    uint64_t received;                         /* events of the current round */
    uint64_t stale;                            /* events of another round */
    int64_t lastReceiveNs;                     /* when received reached events */
    int64_t latencyNs[MQTT_BENCH_MAX_SAMPLES]; /* by index; 0: not yet */
} MqttBenchControl;

#endif
