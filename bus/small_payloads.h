// The memory of payload copies under kLimit bytes, kept for reuse in size
// classes.
//
// Posters allocate the copies and the delivery thread frees nearly all of
// them. With malloc alone the two threads meet in the allocating arena's
// lock on every event: that lock and malloc's own work were about half of
// the time of a stream of 1 KiB events. Here each processor has a shelf of
// freed buffers, a list per class under a lock of its own that threads on
// other processors seldom take, and buffers move between shelves a batch at
// a time through a depot. A stream of events then costs two uncontended
// locks per payload and one lock of the depot per batch.
//
// Bounded: a shelf keeps at most one batch of a class (at most 256 KiB) and
// the depot at most kDepotBytes of it; what a full shelf and a full depot
// cannot keep goes back to malloc at once. Trim gives back whatever a shelf
// or the depot kept that no allocation or free touched since the previous
// Trim, so the memory of a burst returns to malloc within two trims while
// steady traffic keeps the batches it cycles through.
//
// Any thread may allocate, free and trim. Free must be given the length the
// payload was allocated with; a buffer may be freed on another processor
// than the one it came from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "threads/mutex.h"

namespace zv {

class SmallPayloads {
public:
    static constexpr size_t kLimit = 64 * 1024;  // lengths 1 to kLimit - 1
    static constexpr size_t kDepotBytes = 256 * 1024;

    SmallPayloads() = default;
    SmallPayloads(const SmallPayloads&) = delete;
    SmallPayloads& operator=(const SmallPayloads&) = delete;
    ~SmallPayloads();

    // Null when the memory cannot be had. 0 < length < kLimit.
    void* Allocate(size_t length) noexcept;
    void Free(void* payload, size_t length) noexcept;

    void Trim() noexcept;
    // Gives back everything kept.
    void ReleaseAll() noexcept;

    // Bytes kept for reuse right now; takes every lock in turn.
    size_t CachedBytes() noexcept;

    // The size classes: 64-byte steps up to 1 KiB, then eight per doubling
    // up to kLimit, so that rounding up wastes at most an eighth.
    static constexpr int kClasses = 16 + 8 * 6;
    static int ClassOf(size_t length) noexcept;
    static constexpr size_t ClassBytes(int sizeClass) noexcept {
        if (sizeClass < 16) return size_t{64} * static_cast<size_t>(sizeClass + 1);
        const size_t base = size_t{1024} << ((sizeClass - 16) / 8);
        return base + base / 8 * static_cast<size_t>((sizeClass - 16) % 8 + 1);
    }
    // Buffers that move between a shelf and the depot at a time.
    static unsigned BatchOf(int sizeClass) noexcept;

private:
    // A kept buffer's first bytes (every class has at least 64).
    struct Node {
        Node* next;
        // In the depot, a batch's first buffer links the batches and counts
        // its own.
        Node* nextBatch;
        unsigned batchCount;
    };
    struct List {
        Node* head = nullptr;
        unsigned count = 0;
        bool touched = false;  // since the last Trim
    };
    static constexpr unsigned kShelves = 16;
    struct alignas(64) Shelf {
        threads::mutex lock;
        List lists[kClasses] GUARDED_BY(lock);
    };
    struct Depot {
        threads::mutex lock;
        Node* batches GUARDED_BY(lock) = nullptr;
        unsigned count GUARDED_BY(lock) = 0;
        // The fewest batches held since the last Trim: that many were not
        // needed in the whole interval.
        unsigned lowWater GUARDED_BY(lock) = 0;
    };

    Shelf& CallersShelf() noexcept;
    void ReleaseKept(bool onlyUnused) noexcept;
    static void FreeChain(Node* chain) noexcept;

    Shelf shelves_[kShelves];
    Depot depots_[kClasses];
};

}  // namespace zv
