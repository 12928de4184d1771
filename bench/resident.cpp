/*
 * Takes the second number of statm as pages and turns it into bytes, or gives 0 when it cannot be
 * read.
 */
#include "resident.h"

#include <unistd.h>

#include <cstdio>

namespace zv::bench {

int64_t ResidentBytes() {
    long long size = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%lld %lld", &size, &resident) != 2) resident = 0;
    std::fclose(statm);
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

}  // namespace zv::bench
