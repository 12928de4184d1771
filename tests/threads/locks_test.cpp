/*
 * Runs the two lock classes under real contention with std::thread workers. Exclusion is shown by
 * a plain counter, which can lose increments if two holders overlap; sharing is shown by two
 * readers that must be inside at once. The standard shared_lock and unique_lock work on
 * shared_mutex here because it has the member functions they call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "threads/mutex.h"
#include "threads/shared_mutex.h"

namespace {

TEST(Mutex, ExcludesEveryOtherHolder) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    zv::threads::mutex lock;
    long counter = 0;  // plain on purpose: only the lock orders the writes
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                zv::threads::scoped_lock hold(lock);
                ++counter;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

// The first reader keeps its hold until it sees the second inside, so sawEachOther turns true only
// when both hold the lock together.
TEST(SharedMutex, ReadersShareWritersExclude) {
    zv::threads::shared_mutex lock;
    std::atomic<bool> firstInside{false};
    std::atomic<bool> secondInside{false};
    bool sawEachOther = false;
    std::thread first([&] {
        std::shared_lock<zv::threads::shared_mutex> hold(lock);
        firstInside = true;
        // An exclusive lock here would keep the second reader out until
        // this wait gives up.
        sawEachOther = WaitUntil([&] { return secondInside.load(); });
    });
    std::thread second([&] {
        // secondInside stays true once set, so a second reader that came and went first would
        // satisfy the check without any overlap.
        WaitUntil([&] { return firstInside.load(); });
        std::shared_lock<zv::threads::shared_mutex> hold(lock);
        secondInside = true;
    });
    first.join();
    second.join();
    EXPECT_TRUE(sawEachOther);

    long counter = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::unique_lock<zv::threads::shared_mutex> hold(lock);
                ++counter;
            }
        });
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
