#include "bus/event_queue.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "threads/cpu_relax.h"

namespace zv {

namespace {
std::atomic<size_t> mappedBlocks{0};
}  // namespace

size_t QueueBlock::Mapped() noexcept { return mappedBlocks.load(std::memory_order_relaxed); }

QueueBlock* QueueBlock::Allocate() noexcept {
    void* memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    mappedBlocks.fetch_add(1, std::memory_order_relaxed);
    auto* block = static_cast<QueueBlock*>(memory);
    block->next.store(nullptr, std::memory_order_relaxed);
    block->published.store(0, std::memory_order_relaxed);
    return block;
}

void QueueBlock::Release(QueueBlock* chain) noexcept {
    while (chain != nullptr) {
        QueueBlock* next = chain->next.load(std::memory_order_relaxed);
        munmap(chain, kBytes);
        mappedBlocks.fetch_sub(1, std::memory_order_relaxed);
        chain = next;
    }
}

EventQueue::~EventQueue() {
    QueueBlock* live = head_ != nullptr ? head_ : first_.load();
    QueueBlock::Release(live);
    threads::scoped_lock hold(queueLock);
    QueueBlock::Release(spare_);
}

EventQueue::Pushed EventQueue::Push(const EventRecord& record, void* data, uint32_t length) {
    QueueBlock* fresh = nullptr;
    for (;;) {
        Appended appended;
        bool wake = false;
        {
            threads::scoped_lock hold(queueLock);
            appended = Append(record, data, length, fresh);
            if (appended == Appended::kDone) {
                wake = sleeping_;
                sleeping_ = false;
            }
        }
        if (appended == Appended::kNeedBlock) {
            // The block is made without the lock, so that growing never
            // holds up other posters.
            fresh = QueueBlock::Allocate();
            if (fresh == nullptr) return Pushed::kNoMemory;
            continue;
        }
        if (wake) wakeEvent.notify_one();
        // Another poster grew the queue meanwhile: the block is not needed.
        QueueBlock::Release(fresh);
        switch (appended) {
            case Appended::kDone: return Pushed::kQueued;
            case Appended::kFull: return Pushed::kFull;
            default: return Pushed::kShut;
        }
    }
}

EventQueue::Appended EventQueue::Append(const EventRecord& record, void* data, uint32_t length, QueueBlock*& fresh) {
    if (!accepting_) return Appended::kShut;
    const uint64_t cost = CostOf(length);
    const uint64_t everQueued = queuedCost_.load(std::memory_order_relaxed);
    const uint64_t delivered = deliveredCost_.load(std::memory_order_relaxed);
    const uint64_t held = everQueued > delivered ? everQueued - delivered : 0;
    if (held + cost > limit_) return Appended::kFull;
    if (tail_ == nullptr || tail_->published.load(std::memory_order_relaxed) == QueueBlock::kRecords) {
        QueueBlock* block;
        if (spare_ != nullptr) {
            block = spare_;
            spare_ = block->next.load(std::memory_order_relaxed);
            leastSpares_ = std::min(leastSpares_, --spareCount_);
        } else if (fresh != nullptr) {
            block = std::exchange(fresh, nullptr);
        } else {
            return Appended::kNeedBlock;
        }
        block->next.store(nullptr, std::memory_order_relaxed);
        block->published.store(0, std::memory_order_relaxed);
        // Linked with release: the consumer that finds the block finds it
        // empty.
        if (tail_ == nullptr)
            first_.store(block, std::memory_order_release);
        else
            tail_->next.store(block, std::memory_order_release);
        tail_ = block;
    }
    const size_t slot = tail_->published.load(std::memory_order_relaxed);
    EventRecord& queued = tail_->records[slot];
    std::memcpy(&queued, &record, sizeof queued);
    // Padding reaches receivers byte for byte (the tail of a WriteRequest
    // is the record's tail): it must not carry the poster's stack.
    std::memset(reinterpret_cast<char*>(&queued) + offsetof(EventRecord, Length) + sizeof queued.Length, 0,
                offsetof(EventRecord, Data) - offsetof(EventRecord, Length) - sizeof queued.Length);
    queued.Data = data;
    queued.Length = length;
    tail_->published.store(slot + 1, std::memory_order_release);
    // Posters are serialised by the lock: no read-modify-write needed.
    const uint64_t pushed = pushed_.load(std::memory_order_relaxed) + 1;
    pushed_.store(pushed, std::memory_order_release);
    queuedCost_.store(everQueued + cost, std::memory_order_relaxed);
    if constexpr (kStatistics) {
        // taken_ lies on the line of deliveredCost_, read above: no further
        // transfer. With posting serialised, this is the length at the read.
        const uint64_t length = pushed - taken_.load(std::memory_order_acquire);
        if (length > highWater_.Read()) highWater_.Set(length);
    }
    if (held + cost > peak_) peak_ = held + cost;
    return Appended::kDone;
}

void EventQueue::Open() {
    threads::scoped_lock hold(queueLock);
    accepting_ = true;
    stopping_ = false;
}

void EventQueue::Shut() {
    threads::scoped_lock hold(queueLock);
    accepting_ = false;
}

uint64_t EventQueue::TakePeak() {
    threads::scoped_lock hold(queueLock);
    return std::exchange(peak_, QueuedBytes());
}

void EventQueue::Stop() {
    {
        threads::scoped_lock hold(queueLock);
        stopping_ = true;
    }
    wakeEvent.notify_one();
}

void EventQueue::KeepSpare(QueueBlock* block) {
    block->next.store(spare_, std::memory_order_relaxed);
    spare_ = block;
    ++spareCount_;
}

void EventQueue::TrimSpares() {
    QueueBlock* surplus = nullptr;
    {
        threads::scoped_lock hold(queueLock);
        // The spares are a stack, and the fewest it held since the last
        // trim lie at its bottom, untouched: those beyond kSpareBlocks go.
        // leastSpares_ <= spareCount_, so at least kSpareBlocks stay.
        if (leastSpares_ > kSpareBlocks) {
            const size_t keep = spareCount_ - (leastSpares_ - kSpareBlocks);
            QueueBlock* last = spare_;
            for (size_t i = 1; i < keep; ++i) last = last->next.load(std::memory_order_relaxed);
            surplus = last->next.load(std::memory_order_relaxed);
            last->next.store(nullptr, std::memory_order_relaxed);
            spareCount_ = keep;
        }
        leastSpares_ = spareCount_;
    }
    QueueBlock::Release(surplus);
}

EventRecord* EventQueue::Next() {
    // The record handed out last is done with.
    unpublishedCost_ += std::exchange(lastCost_, 0);
    EventRecord* record = TakeNext();
    if (record != nullptr) {
        lastCost_ = CostOf(record->Length);
        if (++sincePublished_ < kCostPublishEvery) return record;
    }
    sincePublished_ = 0;
    deliveredCost_.store(deliveredCost_.load(std::memory_order_relaxed) + std::exchange(unpublishedCost_, 0),
                         std::memory_order_relaxed);
    return record;
}

EventRecord* EventQueue::TakeNext() {
    if (head_ == nullptr) {
        head_ = first_.load(std::memory_order_acquire);
        if (head_ == nullptr) return nullptr;
        index_ = seen_ = 0;
    }
    if (index_ == QueueBlock::kRecords) {
        QueueBlock* next = head_->next.load(std::memory_order_acquire);
        if (next == nullptr) return nullptr;
        // Read to the end, and posters have moved on: nobody touches it.
        QueueBlock* drained = std::exchange(head_, next);
        index_ = seen_ = 0;
        threads::scoped_lock hold(queueLock);
        KeepSpare(drained);
    }
    if (index_ == seen_) {
        seen_ = head_->published.load(std::memory_order_acquire);
        if (index_ == seen_) return nullptr;
    }
    taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return &head_->records[index_++];
}

namespace {

// How long the consumer keeps looking for a record before it sleeps. It
// looks for about twice as long as the last record took to come, when that
// was short: under a stream of posts the next one then comes within the
// look, and neither side pays for a sleep and a wake-up. After a longer
// pause it hardly looks, so an idle bus costs nothing.
constexpr auto kShortestLook = std::chrono::microseconds(2);
constexpr auto kLongestLook = std::chrono::microseconds(100);
// How often it looks. Every look reads the line posters write, and makes
// the next post wait for that line to come back; records read as they come
// cost a transfer between processors each, while records that piled up
// between two looks are read one after the other for much less. So under a
// flood (the last record came within kFloodGap) it looks seldom, and lets a
// batch gather; otherwise often, so that a record waits hardly at all.
constexpr auto kFloodGap = std::chrono::microseconds(5);
constexpr auto kBetweenLooksInAFlood = std::chrono::microseconds(20);
constexpr unsigned kPausesBetweenLooks = 64;

}  // namespace

bool EventQueue::HasUnread() const {
    if (head_ == nullptr) return first_.load(std::memory_order_acquire) != nullptr;
    if (index_ < QueueBlock::kRecords) return head_->published.load(std::memory_order_acquire) > index_;
    return head_->next.load(std::memory_order_acquire) != nullptr;
}

bool EventQueue::WaitForRecords() {
    const auto start = std::chrono::steady_clock::now();
    const auto lookUntil = start + lookFor_;
    const bool flood = lastWait_ < kFloodGap;
    bool found = false;
    for (auto now = start; !found && now < lookUntil;) {
        // A poster waiting for this processor gets it: on a busy machine the
        // record comes sooner that way, and the look costs nobody else.
        sched_yield();
        if (flood) {
            const auto nextLook = std::min(now + kBetweenLooksInAFlood, lookUntil);
            while ((now = std::chrono::steady_clock::now()) < nextLook) threads::cpu_relax();
        } else {
            for (unsigned i = 0; i < kPausesBetweenLooks; ++i) threads::cpu_relax();
            now = std::chrono::steady_clock::now();
        }
        found = HasUnread();
    }
    if (!found) {
        threads::scoped_lock hold(queueLock);
        // Posters publish under the lock: a record published before this
        // check is seen by it, and one published after finds the consumer
        // asleep.
        while (!HasUnread()) {
            if (stopping_) return false;
            sleeping_ = true;
            wakeEvent.wait(queueLock);
        }
        sleeping_ = false;
    }
    lastWait_ = std::chrono::steady_clock::now() - start;
    lookFor_ = lastWait_ < kLongestLook
                   ? std::clamp<std::chrono::steady_clock::duration>(2 * lastWait_, kShortestLook, kLongestLook)
                   : std::chrono::steady_clock::duration(kShortestLook);
    return true;
}

}  // namespace zv
