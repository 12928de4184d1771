/*
 * Hands out payload buffers by length: short ones come from small_, middling ones are recycled
 * through one free list per size class, and longer ones are mapped and unmapped directly. Free
 * works out a buffer's home again from its length, so it must be given the length Allocate got.
 * Each list has its own lock, while the byte total and the writer hints are shared atomics. Trim
 * unmaps cached buffers that went unneeded since the previous pass, and ReleaseAll unmaps the
 * whole cache.
 */
#include "bus/payload_pool.h"

#include <sched.h>
#include <sys/mman.h>

namespace zv {

namespace {

void* MapBytes(size_t bytes) noexcept {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

constexpr size_t kPage = 4096;

size_t RoundToPages(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// The calling processor, or -1 where it cannot be told in a hint.
int CurrentCpu() noexcept {
    const int cpu = sched_getcpu();
    // The number is packed into the low 12 bits of a page-aligned address, so it has to stay below
    // 4096.
    return cpu >= 0 && static_cast<size_t>(cpu) < kPage ? cpu : -1;
}

}  // namespace

size_t PayloadPool::HintSlot(const void* buffer) {
    // Buffers of one class lie a fixed number of pages apart: the page
    // number is scattered over the table, not taken modulo its size.
    const uint64_t page = reinterpret_cast<uintptr_t>(buffer) / kPage;
    // Keeps the top 10 bits of the product, a slot from 0 to 1023.
    return static_cast<size_t>((page * 0x9E3779B97F4A7C15u) >> 54);
}

void PayloadPool::NoteWriter(const void* buffer, int cpu) noexcept {
    if (cpu < 0) return;
    // Two buffers may share a slot, and the later one overwrites the earlier. WrittenOn compares
    // the address as well as the processor, so a collision costs only a missed hint.
    writerHints_[HintSlot(buffer)].store(reinterpret_cast<uintptr_t>(buffer) | static_cast<uintptr_t>(cpu),
                                         std::memory_order_relaxed);
}

bool PayloadPool::WrittenOn(const void* buffer, int cpu) const noexcept {
    return cpu >= 0 && writerHints_[HintSlot(buffer)].load(std::memory_order_relaxed) ==
                           (reinterpret_cast<uintptr_t>(buffer) | static_cast<uintptr_t>(cpu));
}

static_assert(PayloadPool::kCachedMin == SmallPayloads::kLimit, "every length has one home");

PayloadPool::~PayloadPool() { ReleaseAll(); }

int PayloadPool::ClassOf(size_t length) {
    // The smallest class that holds length: class 4k+s holds
    // kCachedMin * 2^k * (4+s)/4.
    int doublings = 0;
    size_t base = kCachedMin;
    while (base * 2 <= length && doublings < 10) {
        base *= 2;
        ++doublings;
    }
    for (int step = 0; step < 4; ++step) {
        // A length of 1.3 * kCachedMin passes steps 0 and 1 (1 and 1.25 times) and gets class 2
        // (1.5 times). At 1.8 times no step fits, and the return below gives class 4, twice
        // kCachedMin.
        if (length <= base + base / 4 * step) return 4 * doublings + step;
    }
    return 4 * (doublings + 1);
}

size_t PayloadPool::ClassBytes(int sizeClass) {
    const size_t base = kCachedMin << (sizeClass / 4);
    // Mapping, unmapping and the cachedBytes_ figure all use this size, so they agree whatever
    // length was asked for.
    return RoundToPages(base + base / 4 * (sizeClass % 4));
}

void* PayloadPool::Allocate(size_t length) noexcept {
    if (length < kCachedMin) return small_.Allocate(length);
    if (length > kCachedMax) return MapBytes(RoundToPages(length));
    const int sizeClass = ClassOf(length);
    Class& kept = classes_[sizeClass];
    const int cpu = CurrentCpu();
    {
        threads::scoped_lock hold(kept.lock);
        if (kept.buffers != nullptr) {
            // The last one freed, unless one of the next few was written
            // here.
            FreeBuffer** link = &kept.buffers;
            // Both point at links rather than buffers, so the chosen one is unlinked the same way
            // at the head or further down. With cpu -1 nothing matches and the head is taken.
            FreeBuffer** look = &kept.buffers;
            for (unsigned looked = 0; *look != nullptr && looked < kLookForOwn; ++looked, look = &(*look)->next) {
                if (WrittenOn(*look, cpu)) {
                    link = look;
                    break;
                }
            }
            FreeBuffer* buffer = *link;
            *link = buffer->next;
            --kept.count;
            // Tracks the fewest buffers the list has held since the last ReleaseKept: that many
            // sat idle throughout.
            if (kept.count < kept.lowWater) kept.lowWater = kept.count;
            cachedBytes_.fetch_sub(ClassBytes(sizeClass), std::memory_order_relaxed);
            NoteWriter(buffer, cpu);
            return buffer;
        }
    }
    // The lock is already released here, so a slow system call holds up nobody else using this
    // class.
    void* fresh = MapBytes(ClassBytes(sizeClass));
    if (fresh != nullptr) NoteWriter(fresh, cpu);
    return fresh;
}

void PayloadPool::Free(void* payload, size_t length) noexcept {
    if (payload == nullptr) return;
    if (length < kCachedMin) {
        small_.Free(payload, length);
        return;
    }
    if (length > kCachedMax) {
        munmap(payload, RoundToPages(length));
        return;
    }
    const int sizeClass = ClassOf(length);
    Class& kept = classes_[sizeClass];
    auto* buffer = static_cast<FreeBuffer*>(payload);
    threads::scoped_lock hold(kept.lock);
    // The link is written into the payload's own first bytes, so its contents are gone once it is
    // freed.
    buffer->next = kept.buffers;
    kept.buffers = buffer;
    ++kept.count;
    cachedBytes_.fetch_add(ClassBytes(sizeClass), std::memory_order_relaxed);
}

void PayloadPool::Trim() noexcept {
    small_.Trim();
    ReleaseKept(/*onlyUnused=*/true);
}

void PayloadPool::ReleaseAll() noexcept {
    small_.ReleaseAll();
    ReleaseKept(/*onlyUnused=*/false);
}

void PayloadPool::ReleaseKept(bool onlyUnused) noexcept {
    for (int sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
        Class& kept = classes_[sizeClass];
        FreeBuffer* released = nullptr;
        size_t releasedCount = 0;
        {
            threads::scoped_lock hold(kept.lock);
            // If a list of 10 fell to 3 and rose again to 8, Trim takes 3 and leaves 5, and
            // lowWater restarts from 5.
            size_t surplus = onlyUnused ? kept.lowWater : kept.count;
            while (surplus > 0 && kept.buffers != nullptr) {
                FreeBuffer* buffer = kept.buffers;
                kept.buffers = buffer->next;
                // Surplus buffers move to a private chain, to be unmapped after the lock is
                // released.
                buffer->next = released;
                released = buffer;
                --kept.count;
                --surplus;
                ++releasedCount;
            }
            kept.lowWater = kept.count;
        }
        const size_t bytes = ClassBytes(sizeClass);
        cachedBytes_.fetch_sub(bytes * releasedCount, std::memory_order_relaxed);
        while (released != nullptr) {
            // Read before munmap, because the link lies in the memory about to go.
            FreeBuffer* next = released->next;
            munmap(released, bytes);
            released = next;
        }
    }
}

}  // namespace zv
