// The memory of payload copies.
//
// Small payloads come from malloc. Large ones (kCachedMin and up) are mapped
// from the system in size classes and, when freed, kept in their class for
// the next payload of that class: a steady stream of large frames then
// costs no system call and no page fault per frame, where malloc would
// give the memory back to the system and fault it in again each time.
// Trim() gives back whatever a class kept that no allocation asked for
// since the previous Trim, so memory a burst took returns to the system
// within two trim intervals while steady traffic keeps what it needs.
//
// Any thread may allocate, free and trim. Free must be given the length the
// payload was allocated with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "threads/mutex.h"

namespace zv {

class PayloadPool {
public:
    static constexpr size_t kCachedMin = 64 * 1024;
    static constexpr size_t kCachedMax = size_t{64} << 20;

    PayloadPool() = default;
    PayloadPool(const PayloadPool&) = delete;
    PayloadPool& operator=(const PayloadPool&) = delete;
    ~PayloadPool();

    // Null when the memory cannot be had. length > 0.
    void* Allocate(size_t length) noexcept;
    void Free(void* payload, size_t length) noexcept;

    void Trim() noexcept;
    // Gives back everything kept.
    void ReleaseAll() noexcept;

    // Bytes kept for reuse right now.
    size_t CachedBytes() const { return cachedBytes_.load(std::memory_order_relaxed); }

private:
    // Four classes per doubling from kCachedMin to kCachedMax.
    static constexpr int kClasses = 4 * 10 + 1;
    static int ClassOf(size_t length);
    static size_t ClassBytes(int sizeClass);

    struct FreeBuffer {
        FreeBuffer* next;
    };
    struct Class {
        threads::mutex lock;
        FreeBuffer* buffers GUARDED_BY(lock) = nullptr;
        size_t count GUARDED_BY(lock) = 0;
        // The fewest buffers the class held since the last Trim: that many
        // were not needed in the whole interval.
        size_t lowWater GUARDED_BY(lock) = 0;
    };

    void ReleaseKept(bool onlyUnused) noexcept;

    Class classes_[kClasses];
    std::atomic<size_t> cachedBytes_{0};
};

}  // namespace zv
