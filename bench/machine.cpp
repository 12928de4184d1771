/*
 * Collects a plain-text description of the host and the build from /proc, system calls and
 * compiler macros. A source that cannot be read gives a placeholder or an empty field instead of
 * an error.
 */
#include "machine.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zv::bench {

namespace {

std::string CpuModel() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        // True for lines that do not begin with the key; rfind with position 0 tests the prefix
        // alone.
        if (line.rfind("model name", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "unknown";
}

}  // namespace

std::string LoadAverage() {
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string DescribeMachine() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    // A 0 here means the call failed, as it does when the kernel's mask is larger than cpu_set_t.
    const int allowed = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
    utsname system{};
    uname(&system);
    std::string text = "machine: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " processors online, " +
                       std::to_string(allowed) + " usable; CPU: " + CpuModel() + "; kernel " + system.release + "\n";
    text += "build: gcc " __VERSION__;
#ifdef NDEBUG
    text += ", NDEBUG";
#endif
#ifdef __OPTIMIZE__
    text += ", optimised";
#else
    text += ", NOT optimised: figures are meaningless";
#endif
    return text;
}

}  // namespace zv::bench
