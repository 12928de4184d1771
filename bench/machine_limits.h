// The limits the bus rows are held against: what the machine does for the
// same work with nothing of a bus around it. Each takes its time the way
// the matching bus row does: workers are created and waiting first, the
// clock starts when they are released and stops when the last one is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::bench {

// malloc, memcpy from a buffer of the thread's own, free: perThread times on
// each of threads threads at once. Payload bytes per second, all threads
// together.
double MallocCopyFreeBytesPerSecond(uint32_t size, unsigned threads, uint64_t perThread);

// One thread creates count threads the way the core creates its call
// threads (threads::start_detached); each body only counts itself in. Threads started
// per second, until the last has counted.
double DetachedThreadsPerSecond(uint64_t count);

// A thread waits on a condition variable; another sleeps to absolute
// deadlines periodNs apart, stamps the clock, sets a flag under the mutex,
// unlocks and notifies, as a post to the bus wakes its delivery thread.
// Returns samples wake latencies (stamp to the waiter's first instruction
// after the wait), in nanoseconds.
std::vector<int64_t> ConditionWakeLatencies(int64_t periodNs, uint64_t samples);

// A moodycamel::ConcurrentQueue of records of the bus record's size:
// producers threads enqueue records / producers each (with producer
// tokens; at least 200,000 records in all), one consumer thread dequeues in
// bulk, spinning while empty, and reads each record. Records per second of
// the second of two passes over the same queue, until the consumer has them
// all.
double LockFreeQueueRecordsPerSecond(unsigned producers, uint64_t records);

// dlopen (RTLD_NOW | RTLD_LOCAL, as the core opens plugins) and a look-up
// of "Load" for every path, then dlclose of all: the dynamic loader's share
// of Start and Stop. Nanoseconds for each half.
struct LoaderTimes {
    int64_t openNs = 0;
    int64_t closeNs = 0;
};
LoaderTimes OpenAndCloseLibraries(const std::vector<std::string>& paths);

}  // namespace zv::bench
