// What the core counts of one plugin, for the statistics: its calls by
// entry point, how Load and Open went, and how long the delivery thread
// spent inside it. Part of the plugin's PluginCalls, so it lives as long as
// anything that may still count.
//
// Three groups, each on cache lines of its own, by the threads that write
// them: the thread that loads, opens, closes and unloads (the main thread);
// the threads that start deferred calls (posters fanning out requests, the
// scheduler, the loader); and the delivery thread. Readers on any thread
// read every field without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "bus/call_times.h"
#include "bus/tally.h"
#include "zizuvavizav_plugin.h"

namespace zv {

class PluginFigures {
public:
    // The main thread, around Load, Open, Close and Unload.
    void CountLifecycleCall(uint32_t entryKind) noexcept { lifecycle_.calls[entryKind].Add(); }
    void SetLoadMillis(int64_t millis) noexcept { lifecycle_.loadMillis.store(Clamp(millis), kRelaxed); }
    // The open pass reached the plugin: Open returned code after millis, or
    // the plugin exports no Open (code 0, no time).
    void SetOpened(int32_t code, int64_t millis) noexcept {
        lifecycle_.openCode.store(code, kRelaxed);
        lifecycle_.openMillis.store(Clamp(millis), kRelaxed);
        lifecycle_.opened.store(true, std::memory_order_release);
    }

    // Whoever started a Read or IOCTL 1 call on its own thread.
    void CountDeferredCall(uint32_t entryKind) noexcept {
        (entryKind == ENTRY_KIND_READ ? deferred_.reads : deferred_.afterLoadIoctls).Add();
    }

    // The delivery thread, after a Write (broadcast false) or an IOCTL 2 / 3.
    void CountDeliveryCall(bool broadcast, uint64_t nanos, const CallPeriod& period) noexcept {
        (broadcast ? delivery_.broadcasts : delivery_.writes).Add();
        delivery_.times.Record(nanos, period);
    }

    // Readers.
    uint64_t Calls(uint32_t entryKind) const noexcept;
    uint32_t LoadMillis() const noexcept { return lifecycle_.loadMillis.load(kRelaxed); }
    uint32_t OpenMillis() const noexcept { return lifecycle_.openMillis.load(kRelaxed); }
    int32_t OpenCode() const noexcept { return lifecycle_.openCode.load(kRelaxed); }
    bool Opened() const noexcept { return lifecycle_.opened.load(std::memory_order_acquire); }
    const CallTimes& DeliveryTimes() const noexcept { return delivery_.times; }

private:
    static constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
    static uint32_t Clamp(int64_t millis) noexcept {
        return millis <= 0 ? 0 : millis >= int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(millis);
    }

    struct alignas(64) Lifecycle {
        Tally calls[ENTRY_KIND_CLOSE + 1];  // Load, Unload, Open, Close
        std::atomic<uint32_t> loadMillis{0};
        std::atomic<uint32_t> openMillis{0};
        std::atomic<int32_t> openCode{0};
        std::atomic<bool> opened{false};
    };
    struct alignas(64) Deferred {
        SharedTally reads;
        SharedTally afterLoadIoctls;
    };
    struct alignas(64) Delivery {
        Tally writes;
        Tally broadcasts;
        CallTimes times;
    };

    Lifecycle lifecycle_;
    Deferred deferred_;
    Delivery delivery_;
};

}  // namespace zv
