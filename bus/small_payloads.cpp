/*
 * Keeps freed payload buffers on per-processor shelves and in a shared depot, and falls back to
 * malloc and free when neither can serve. The links live inside the freed buffers themselves, so
 * keeping one costs no extra memory. Allocation and freeing lock a shelf first and then, while
 * holding it, at most one depot; the trimming and counting walks hold one lock at a time, so no
 * cycle of locks can form.
 */
#include "bus/small_payloads.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <utility>

namespace zv {

namespace {

constexpr size_t kBatchBytes = 64 * 1024;
constexpr unsigned kFewestInBatch = 4;
constexpr unsigned kMostInBatch = 64;

// Every free looks its class's batch up: a table, not a division.
constexpr auto kBatches = [] {
    // For example, 64 KiB / 1 KiB gives 64 buffers, 64-byte buffers are cut from 1024 to 64, and
    // the 64 KiB class is raised from 1 to 4.
    std::array<unsigned, SmallPayloads::kClasses> batches{};
    for (int sizeClass = 0; sizeClass < SmallPayloads::kClasses; ++sizeClass)
        batches[sizeClass] = static_cast<unsigned>(
            std::clamp<size_t>(kBatchBytes / SmallPayloads::ClassBytes(sizeClass), kFewestInBatch, kMostInBatch));
    return batches;
}();

// Batches of sizeClass the depot keeps: at least one.
unsigned DepotBatches(int sizeClass) noexcept {
    // For 1 KiB buffers a batch is 64 KiB, so the depot keeps 4; for the largest class a batch is
    // 256 KiB and it keeps 1.
    const size_t batchBytes = SmallPayloads::BatchOf(sizeClass) * SmallPayloads::ClassBytes(sizeClass);
    return static_cast<unsigned>(std::max<size_t>(1, SmallPayloads::kDepotBytes / batchBytes));
}

}  // namespace

static_assert(SmallPayloads::kLimit == size_t{1024} << 6, "eight classes per doubling from 1 KiB, six doublings");

// Must stay the inverse of ClassBytes. Length 3000 gives doublings 1, base 2048 and step 4, hence
// class 27, whose buffers hold 3072 bytes.
int SmallPayloads::ClassOf(size_t length) noexcept {
    if (length <= 1024) return length == 0 ? 0 : static_cast<int>((length - 1) / 64);
    // base < length <= 2 * base, base = 1 KiB * 2^doublings, in steps of
    // base / 8 = 2^(doublings + 7): shifts, on every post and every free.
    const int doublings = static_cast<int>(std::bit_width(length - 1)) - 11;
    const size_t base = size_t{1024} << doublings;
    // Subtracting 1 keeps an exact class size in its own class: 2048 is step 8 above 1024, class
    // 23, not the first step above 2048.
    const size_t steps = ((length - base - 1) >> (doublings + 7)) + 1;  // 1 to 8
    return 16 + 8 * doublings + static_cast<int>(steps) - 1;
}

unsigned SmallPayloads::BatchOf(int sizeClass) noexcept { return kBatches[sizeClass]; }

SmallPayloads::~SmallPayloads() { ReleaseAll(); }

SmallPayloads::Shelf& SmallPayloads::CallersShelf() noexcept {
    // The thread may move to another processor right after this; the shelf's lock keeps that
    // harmless. Processors 3 and 19 share a shelf.
    const int cpu = sched_getcpu();
    return shelves_[cpu < 0 ? 0 : static_cast<unsigned>(cpu) % kShelves];
}

void* SmallPayloads::Allocate(size_t length) noexcept {
    const int sizeClass = ClassOf(length);
    Shelf& shelf = CallersShelf();
    {
        threads::scoped_lock hold(shelf.lock);
        List& list = shelf.lists[sizeClass];
        list.touched = true;
        if (list.head == nullptr) {
            Depot& depot = depots_[sizeClass];
            threads::scoped_lock holdDepot(depot.lock);
            if (Node* batch = depot.batches) {
                depot.batches = batch->nextBatch;
                // The low mark follows each withdrawal, so a batch taken and later replaced still
                // counts as needed.
                depot.lowWater = std::min(depot.lowWater, --depot.count);
                list.head = batch;
                list.count = batch->batchCount;
            }
        }
        if (Node* node = list.head) {
            list.head = node->next;
            --list.count;
            return node;
        }
    }
    // Reached with no lock held. The whole class size is requested, since the buffer may later
    // serve any length of its class.
    return std::malloc(ClassBytes(sizeClass));
}

void SmallPayloads::Free(void* payload, size_t length) noexcept {
    if (payload == nullptr) return;
    const int sizeClass = ClassOf(length);
    auto* node = static_cast<Node*>(payload);
    Node* surplus = nullptr;
    Shelf& shelf = CallersShelf();
    {
        threads::scoped_lock hold(shelf.lock);
        List& list = shelf.lists[sizeClass];
        list.touched = true;
        if (list.count == BatchOf(sizeClass)) {
            // A full batch moves on whole, to the depot while it has room.
            Node* batch = std::exchange(list.head, nullptr);
            // The count travels in the batch's first buffer, and the list restarts empty before
            // the freed buffer is added below.
            batch->batchCount = std::exchange(list.count, 0u);
            Depot& depot = depots_[sizeClass];
            threads::scoped_lock holdDepot(depot.lock);
            if (depot.count < DepotBatches(sizeClass)) {
                batch->nextBatch = depot.batches;
                depot.batches = batch;
                ++depot.count;
            } else {
                surplus = batch;
            }
        }
        node->next = list.head;
        list.head = node;
        ++list.count;
    }
    // Outside the shelf's lock, so that up to 64 calls of free hold up nobody; null when the depot
    // took the batch.
    FreeChain(surplus);
}

void SmallPayloads::FreeChain(Node* chain) noexcept {
    while (chain != nullptr) std::free(std::exchange(chain, chain->next));
}

void SmallPayloads::Trim() noexcept { ReleaseKept(/*onlyUnused=*/true); }

void SmallPayloads::ReleaseAll() noexcept { ReleaseKept(/*onlyUnused=*/false); }

void SmallPayloads::ReleaseKept(bool onlyUnused) noexcept {
    for (Depot& depot : depots_) {
        Node* released = nullptr;
        {
            threads::scoped_lock hold(depot.lock);
            // With 5 batches at the last Trim, a dip to 2 and 4 now, 2 are freed and the mark
            // restarts at 2.
            for (unsigned surplus = onlyUnused ? depot.lowWater : depot.count; surplus > 0; --surplus) {
                Node* batch = depot.batches;
                depot.batches = batch->nextBatch;
                batch->nextBatch = released;
                released = batch;
                --depot.count;
            }
            depot.lowWater = depot.count;
        }
        while (released != nullptr) FreeChain(std::exchange(released, released->nextBatch));
    }
    for (Shelf& shelf : shelves_) {
        Node* released[kClasses] = {};
        {
            threads::scoped_lock hold(shelf.lock);
            for (int sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
                List& list = shelf.lists[sizeClass];
                if (!onlyUnused || !list.touched) {
                    // Only unlinked here; the buffers are freed once the lock is released.
                    released[sizeClass] = std::exchange(list.head, nullptr);
                    list.count = 0;
                }
                // A list used since the last Trim survives this one and goes at the next if left
                // alone.
                list.touched = false;
            }
        }
        for (Node* chain : released) FreeChain(chain);
    }
}

// Not one instant's figure: a batch moving between depot and shelf meanwhile may be counted twice
// or missed.
size_t SmallPayloads::CachedBytes() noexcept {
    size_t bytes = 0;
    for (int sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
        Depot& depot = depots_[sizeClass];
        threads::scoped_lock hold(depot.lock);
        for (const Node* batch = depot.batches; batch != nullptr; batch = batch->nextBatch)
            bytes += batch->batchCount * ClassBytes(sizeClass);
    }
    for (Shelf& shelf : shelves_) {
        threads::scoped_lock hold(shelf.lock);
        for (int sizeClass = 0; sizeClass < kClasses; ++sizeClass)
            bytes += shelf.lists[sizeClass].count * ClassBytes(sizeClass);
    }
    return bytes;
}

}  // namespace zv
