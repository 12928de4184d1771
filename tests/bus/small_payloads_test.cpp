// The cache of small payload copies on its own: every length fits its
// class, buffers freed on one thread serve allocations on another, no
// buffer is ever handed to two holders, and what stays unused goes back.
#include "bus/small_payloads.h"
#include "support/processor_pinning.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace zv;

namespace {

TEST(SmallPayloads, EveryLengthFitsItsClassWithLittleToSpare) {
    int previous = 0;
    for (size_t length = 1; length < SmallPayloads::kLimit; ++length) {
        const int sizeClass = SmallPayloads::ClassOf(length);
        ASSERT_GE(sizeClass, previous) << length;
        ASSERT_LT(sizeClass, SmallPayloads::kClasses) << length;
        const size_t bytes = SmallPayloads::ClassBytes(sizeClass);
        ASSERT_GE(bytes, length) << length;
        ASSERT_LE(bytes - length, std::max<size_t>(63, length / 8)) << length;
        // The class below is too small, or this one would be wasted.
        if (sizeClass > 0) {
            ASSERT_LT(SmallPayloads::ClassBytes(sizeClass - 1), length) << length;
        }
        // A node's links fit in the smallest buffer.
        ASSERT_GE(bytes, 3 * sizeof(void*));
        previous = sizeClass;
    }
    EXPECT_EQ(SmallPayloads::ClassOf(SmallPayloads::kLimit - 1), SmallPayloads::kClasses - 1);
}

// The delivery thread frees what posters allocated. Whether the two share a
// processor or not, the poster's next allocations are the freed buffers.
TEST(SmallPayloads, BuffersFreedOnOneThreadServeAllocationsOnAnother) {
    SmallPayloads cache;
    const size_t length = 1000;
    const unsigned batch = SmallPayloads::BatchOf(SmallPayloads::ClassOf(length));
    std::vector<void*> first;
    for (unsigned i = 0; i < 2 * batch + 1; ++i) first.push_back(cache.Allocate(length));
    std::thread([&] {
        for (void* buffer : first) cache.Free(buffer, length);
    }).join();
    const std::set<void*> freed(first.begin(), first.end());
    std::vector<void*> second;
    std::thread([&] {
        for (unsigned i = 0; i < 2 * batch; ++i) second.push_back(cache.Allocate(length));
    }).join();
    for (void* buffer : second) EXPECT_EQ(freed.count(buffer), 1u) << "a fresh buffer while freed ones were kept";
    for (void* buffer : second) cache.Free(buffer, length);
}

// Posters on several threads hand buffers of mixed sizes to one freeing
// thread; each buffer is filled whole by its poster and checked whole
// before the free, so a buffer handed out twice, or a class too small for
// its length, shows as a damaged buffer.
TEST(SmallPayloads, ABufferIsNeverHandedToTwoHolders) {
    SmallPayloads cache;
    constexpr unsigned kPosters = 4;
    constexpr unsigned kEach = 20000;
    struct Handed {
        unsigned char* bytes;
        size_t length;
        unsigned char mark;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Handed> handed;
    unsigned finished = 0;

    std::vector<std::thread> posters;
    for (unsigned poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&, poster] {
            for (unsigned i = 0; i < kEach; ++i) {
                const size_t length = 1 + (i * 7919u + poster * 104729u) % 5000u;
                auto* bytes = static_cast<unsigned char*>(cache.Allocate(length));
                ASSERT_NE(bytes, nullptr);
                const auto mark = static_cast<unsigned char>(poster * 31 + i);
                std::memset(bytes, mark, length);
                std::lock_guard<std::mutex> hold(lock);
                handed.push_back({bytes, length, mark});
                changed.notify_one();
            }
            std::lock_guard<std::mutex> hold(lock);
            ++finished;
            changed.notify_one();
        });
    }
    unsigned damaged = 0;
    for (;;) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return !handed.empty() || finished == kPosters; });
        if (handed.empty()) break;
        const Handed one = handed.front();
        handed.pop_front();
        hold.unlock();
        for (size_t at = 0; at < one.length; ++at) {
            if (one.bytes[at] != one.mark) {
                ++damaged;
                break;
            }
        }
        cache.Free(one.bytes, one.length);
    }
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(damaged, 0u);
}

// A burst keeps no more than a shelf and the depot hold; a trim gives back
// only what went unused for a whole interval, so steady traffic keeps its
// batch and the rest is gone two trims after the burst.
TEST(SmallPayloads, ABurstKeepsLittleAndTrimsGiveItBack) {
    // On one processor the whole test uses one shelf.
    ProcessorPinning pinning;
    ASSERT_TRUE(pinning.ok());
    if (!ProcessorPinning::RunOn(sched_getcpu())) GTEST_SKIP() << "may not stay on one processor";

    SmallPayloads cache;
    const size_t length = 1024;
    const int sizeClass = SmallPayloads::ClassOf(length);
    const size_t batchBytes = SmallPayloads::BatchOf(sizeClass) * SmallPayloads::ClassBytes(sizeClass);
    std::vector<void*> burst;
    for (int i = 0; i < 10000; ++i) burst.push_back(cache.Allocate(length));
    for (void* buffer : burst) cache.Free(buffer, length);
    EXPECT_LE(cache.CachedBytes(), SmallPayloads::kDepotBytes + batchBytes) << "a burst is kept only in part";
    EXPECT_GT(cache.CachedBytes(), 0u);

    cache.Trim();  // the interval saw the burst
    EXPECT_GT(cache.CachedBytes(), 0u);
    for (int i = 0; i < 3; ++i) cache.Free(cache.Allocate(length), length);
    cache.Trim();  // the depot was not needed in this interval; the shelf was
    EXPECT_GT(cache.CachedBytes(), 0u);
    EXPECT_LE(cache.CachedBytes(), batchBytes);
    cache.Trim();
    EXPECT_EQ(cache.CachedBytes(), 0u) << "unused for a whole interval";
}

}  // namespace
