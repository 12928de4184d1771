// Resident set size of this process, from /proc/self/statm (resident pages
// times the page size): what the kernel has mapped in, whatever malloc
// believes it holds.
#pragma once

#include <cstdint>

namespace zv::bench {

int64_t ResidentBytes();

}  // namespace zv::bench
