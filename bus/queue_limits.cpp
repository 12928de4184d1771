/*
 * Works out how many bytes the queue may hold by default, and a text saying where that figure
 * comes from. The memory limit is the lowest one found on the process's cgroups and their
 * ancestors, or physical memory if that is smaller or no limit is set. An eighth of it is taken,
 * raised to a floor and, in a 32-bit process, cut to a ceiling. Throughout, 0 means that no limit
 * is known.
 */
#include "bus/queue_limits.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace zv {

namespace {

// A limit file's value; 0 for "max", a missing file or anything unreadable.
uint64_t ReadLimit(const std::string& path) {
    std::ifstream file(path);
    std::string value;
    if (!(file >> value) || value == "max") return 0;
    try {
        // stoull throws on text that is no number and on a value too large for it; both count as
        // no limit.
        return std::stoull(value);
    } catch (...) {
        return 0;
    }
}

// Zero must not win as the smaller number: Lower(0, 512) is 512, and only two zeros give 0.
uint64_t Lower(uint64_t a, uint64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

std::string Mebibytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

uint64_t CgroupMemoryLimit(const std::string& procSelfCgroup, const std::string& cgroupRoot) {
    std::ifstream lines(procSelfCgroup);
    std::string line;
    uint64_t limit = 0;
    while (std::getline(lines, line)) {
        // "hierarchy:controllers:path"; v2 is "0::path".
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        const bool v2 = controllers.empty();
        // The added commas make the search match whole names only: "cpu,memory" becomes
        // ",cpu,memory," and matches, while a longer name that merely contains the word does not.
        const bool v1Memory = (',' + controllers + ',').find(",memory,") != std::string::npos;
        if (!v2 && !v1Memory) continue;
        const std::string base = v2 ? cgroupRoot : cgroupRoot + "/memory";
        const std::string file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        // Every ancestor's limit applies too.
        for (;;) {
            // For the path "/a/b" this reads the limit file under "/a/b", then "/a", then the root
            // itself, and keeps the lowest value.
            limit = Lower(limit, ReadLimit(base + path + file));
            if (path.empty() || path == "/") break;
            const auto slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "" : path.substr(0, slash);
        }
    }
    // v1 reports "no limit" as a huge number.
    return limit >= (uint64_t{1} << 60) ? 0 : limit;
}

QueueLimits DefaultQueueLimits() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 when it cannot tell, which leaves physical at 0, meaning unknown.
    const uint64_t physical = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    const uint64_t cgroup = CgroupMemoryLimit("/proc/self/cgroup", "/sys/fs/cgroup");
    const bool fromCgroup = cgroup != 0 && (physical == 0 || cgroup < physical);
    const uint64_t memory = fromCgroup ? cgroup : physical;

    // With 16 GiB of memory an eighth is 2 GiB. When neither figure is known, memory is 0 and the
    // floor applies.
    uint64_t bytes = std::max(memory / 8, kFloorBytes);
    std::string source = "an eighth of " + Mebibytes(memory) + (fromCgroup ? " (memory cgroup)" : " (physical memory)");
    if (memory / 8 < kFloorBytes) source = "the floor";
    // Checked last, so the ceiling also overrides the floor and replaces the source text.
    if (sizeof(void*) == 4 && bytes > kCeiling32Bytes) {
        bytes = kCeiling32Bytes;
        source = "the 32-bit ceiling";
    }
    return {bytes, source};
}

}  // namespace zv
