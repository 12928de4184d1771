/*
 * Checks the counting semaphore on one thread and then across several. Blocking is shown by an
 * atomic flag that a waiter sets only after wait() returns: the test sleeps, expects the flag
 * still false, posts, and expects it true. The last test balances posts against waits over eight
 * threads, so that a lost post shows.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "threads/semaphore.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The count goes 3, 2, 1, 0 and the fourth try fails without taking it below 0; two posts then
// allow exactly two waits.
TEST(Semaphore, CountsPostsAndTryWaitNeverBlocks) {
    zv::threads::semaphore semaphore(3);
    EXPECT_TRUE(semaphore.try_wait());
    EXPECT_TRUE(semaphore.try_wait());
    EXPECT_TRUE(semaphore.try_wait());
    EXPECT_FALSE(semaphore.try_wait());
    EXPECT_EQ(semaphore.count(), 0);

    semaphore.post();
    semaphore.post();
    EXPECT_EQ(semaphore.count(), 2);
    semaphore.wait();  // both taken without blocking
    semaphore.wait();
    EXPECT_FALSE(semaphore.try_wait());
}

TEST(Semaphore, WaitBlocksUntilAPost) {
    zv::threads::semaphore semaphore;
    std::atomic<bool> through{false};
    std::thread waiter([&] {
        semaphore.wait();
        through = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(through);
    semaphore.post();
    EXPECT_TRUE(WaitUntil([&] { return through.load(); }));
    waiter.join();
    EXPECT_EQ(semaphore.count(), 0);
}

TEST(Semaphore, TimedWaitTakesACountOrGivesUpAfterItsTime) {
    zv::threads::semaphore semaphore;
    const auto begin = Clock::now();
    EXPECT_FALSE(semaphore.wait(30));
    // The deadline is computed inside the call, after begin was read, so a timeout cannot measure
    // less than 30 ms.
    EXPECT_GE(Clock::now() - begin, milliseconds(30));

    semaphore.post();
    EXPECT_TRUE(semaphore.wait(60000));
    EXPECT_EQ(semaphore.count(), 0);
}

void IgnoreSignal(int) {}

TEST(Semaphore, WaitResumesAfterASignalInterruptsIt) {
    // A handler without SA_RESTART: a wait built on an interruptible call
    // would come back early here.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    zv::threads::semaphore semaphore;
    std::atomic<bool> through{false};
    std::thread waiter([&] {
        semaphore.wait();
        through = true;
    });
    // Ten signals spread over about 100 ms, so that some are likely to land while the waiter is
    // blocked.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(through) << "wait() returned without a count";
    semaphore.post();
    EXPECT_TRUE(WaitUntil([&] { return through.load(); }));
    waiter.join();
    // The handler belongs to the whole process, so the former one is put back for later tests.
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(Semaphore, EveryPostFromManyThreadsIsTakenExactlyOnce) {
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPostsEach = 2000;
    zv::threads::semaphore semaphore;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            // Each consumer takes 4 * 2000 / 4 = 2000 counts, 8000 in all, which is the number
            // posted; a lost post would leave a consumer blocked and its join waiting.
            for (int i = 0; i < kProducers * kPostsEach / kConsumers; ++i) {
                semaphore.wait();
                taken.fetch_add(1);
            }
        });
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < kPostsEach; ++i) semaphore.post();
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(taken, kProducers * kPostsEach);
    EXPECT_EQ(semaphore.count(), 0);
}

}  // namespace
