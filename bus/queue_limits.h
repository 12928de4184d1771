// How much the queue may hold before posts are refused.
//
// Queued events hold memory until the delivery thread has handed them on:
// the record itself and its payload copy. A plugin that floods the bus
// while a receiver is slow would otherwise grow the process until the
// kernel kills it. The bound counts both, in bytes: each queued event
// costs its payload length plus the size of a record. An event post that
// would go beyond it gets POST_NO_MEMORY.
//
// The default is an eighth of the memory the process may use (the machine's
// physical memory, or the limit of its memory cgroup when that is lower),
// at least kFloorBytes, and on a 32-bit target at most kCeiling32Bytes of
// its address space.
#pragma once

#include <cstdint>
#include <string>

namespace zv {

struct QueueLimits {
    uint64_t bytes;
    std::string source;  // what the figure was derived from, for the log
};

inline constexpr uint64_t kFloorBytes = uint64_t{256} << 20;
inline constexpr uint64_t kCeiling32Bytes = uint64_t{512} << 20;

QueueLimits DefaultQueueLimits();

// The lowest memory.max (cgroup v2) or memory.limit_in_bytes (v1) that
// applies to this process; 0 when none is set. Exposed for tests.
uint64_t CgroupMemoryLimit(const std::string& procSelfCgroup, const std::string& cgroupRoot);

}  // namespace zv
