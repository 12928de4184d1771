// The memory of payload copies.
//
// Small payloads come from malloc, through a cache of their own
// (small_payloads.h). Large ones (kCachedMin and up) are mapped
// from the system in size classes and, when freed, kept in their class for
// the next payload of that class: a steady stream of large frames then
// costs no system call and no page fault per frame, where malloc would
// give the memory back to the system and fault it in again each time.
// Trim() gives back whatever a class kept that no allocation asked for
// since the previous Trim, so memory a burst took returns to the system
// within two trim intervals while steady traffic keeps what it needs.
//
// A buffer is written by the poster that allocates it and freed by the
// delivery thread, which never touches its bytes; reused by a poster on
// another processor, every line of it must first leave the writer's caches
// (four posters of 1 MiB on two processors copied at half speed for it). So
// Allocate prefers, among the few buffers its class freed last, one last
// allocated on the calling processor.
//
// Any thread may allocate, free and trim. Free must be given the length the
// payload was allocated with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bus/small_payloads.h"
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

    // Bytes of large payloads kept for reuse right now.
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
    // Which processor last allocated a buffer: a hint, kept in a table
    // indexed by the buffer's address, each entry the address of the buffer
    // with the processor in its low bits (buffers are page-aligned). A
    // buffer whose entry another took is merely not recognised.
    static constexpr size_t kWriterHints = 1024;  // 2^10: HintSlot keeps 10 bits
    static constexpr unsigned kLookForOwn = 8;    // buffers looked at, from the last freed
    static size_t HintSlot(const void* buffer);
    void NoteWriter(const void* buffer, int cpu) noexcept;
    bool WrittenOn(const void* buffer, int cpu) const noexcept;

    SmallPayloads small_;
    Class classes_[kClasses];
    std::atomic<size_t> cachedBytes_{0};
    std::atomic<uintptr_t> writerHints_[kWriterHints] = {};
};

}  // namespace zv
