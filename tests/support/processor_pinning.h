// For tests whose outcome depends on the processor a thread runs on: pins
// the calling thread, and gives it back the processors it was allowed when
// the object was made once the object goes, failed assertions included.
#pragma once

#include <sched.h>

#include <vector>

class ProcessorPinning {
public:
    ProcessorPinning() { ok_ = sched_getaffinity(0, sizeof allowed_, &allowed_) == 0; }
    ~ProcessorPinning() {
        if (ok_) sched_setaffinity(0, sizeof allowed_, &allowed_);
    }
    ProcessorPinning(const ProcessorPinning&) = delete;
    ProcessorPinning& operator=(const ProcessorPinning&) = delete;

    // Whether the thread's own processors could be read (and will be given
    // back).
    bool ok() const { return ok_; }

    // Up to count of the processors the thread was allowed, lowest first.
    std::vector<int> Allowed(size_t count) const {
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < count; ++cpu)
            if (CPU_ISSET(cpu, &allowed_)) cpus.push_back(cpu);
        return cpus;
    }

    // Pins the calling thread to cpu; false where it may not run there.
    static bool RunOn(int cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return sched_setaffinity(0, sizeof set, &set) == 0 && sched_getcpu() == cpu;
    }

private:
    cpu_set_t allowed_{};
    bool ok_ = false;
};
