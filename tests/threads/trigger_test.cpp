/*
 * Checks how many waits a post lets through, with and without autoreset. Each Waiter runs its
 * waits on its own thread and counts those that returned; the tests compare wakeUps with the
 * expected number, after a short psleep where a surplus wake-up needs time to show. A trigger is
 * declared before its waiters, since they hold a reference to it and join in their destructors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/wait.h"
#include "threads/psleep.h"
#include "threads/trigger.h"

namespace {

// A thread that waits on the trigger a given number of times, counting.
// Going away, it posts until the thread is through, so that a failed check
// never leaves the test blocked in join.
struct Waiter {
    Waiter(threads::trigger& trigger, int waits)
        : trigger(trigger), waits(waits), thread([this] {
              for (int i = 0; i < this->waits; ++i) {
                  this->trigger.wait();
                  wakeUps.fetch_add(1);
              }
          }) {}
    ~Waiter() {
        // Posts again at each check, since several posts may give only one wake-up and the thread
        // may still have more than one wait to go.
        WaitUntil([this] {
            if (wakeUps.load() >= waits) return true;
            trigger.post();
            return false;
        });
        thread.join();
    }

    threads::trigger& trigger;
    const int waits;
    std::atomic<int> wakeUps{0};
    // Declared last, so that the other members are initialised before the thread starts to use
    // them.
    std::thread thread;
};

TEST(Trigger, ManyPostsBeforeAWaitGiveOneWakeUp) {
    threads::trigger trigger(/*autoreset=*/true, /*initially_set=*/false);
    for (int i = 0; i < 100; ++i) trigger.post();
    Waiter waiter(trigger, 2);
    ASSERT_TRUE(WaitUntil([&] { return waiter.wakeUps.load() == 1; }));
    threads::psleep(50);
    EXPECT_EQ(waiter.wakeUps, 1) << "the first wait did not clear the trigger";
    trigger.post();
    EXPECT_TRUE(WaitUntil([&] { return waiter.wakeUps.load() == 2; }));
}

TEST(Trigger, APostWakesABlockedWaiter) {
    threads::trigger trigger(true, false);
    Waiter waiter(trigger, 1);
    threads::psleep(50);
    EXPECT_EQ(waiter.wakeUps, 0);
    trigger.post();
    EXPECT_TRUE(WaitUntil([&] { return waiter.wakeUps.load() == 1; }));
}

TEST(Trigger, OnePostWakesOneOfTwoWaiters) {
    threads::trigger trigger(true, false);
    Waiter first(trigger, 1);
    Waiter second(trigger, 1);
    threads::psleep(50);
    trigger.post();
    // Either waiter may be the one that wakes, so only the sum is checked.
    ASSERT_TRUE(WaitUntil([&] { return first.wakeUps + second.wakeUps == 1; }));
    threads::psleep(50);
    EXPECT_EQ(first.wakeUps + second.wakeUps, 1);
    trigger.post();
    EXPECT_TRUE(WaitUntil([&] { return first.wakeUps + second.wakeUps == 2; }));
}

TEST(Trigger, InitiallySetLetsTheFirstWaitThrough) {
    threads::trigger trigger(true, true);
    Waiter waiter(trigger, 1);
    EXPECT_TRUE(WaitUntil([&] { return waiter.wakeUps.load() == 1; }));
}

TEST(Trigger, WithoutAutoResetItStaysSetUntilReset) {
    threads::trigger trigger(/*autoreset=*/false, false);
    trigger.post();
    {
        // One post must serve all three waits. The block ends with a join, so no waiter is left to
        // race with the reset() below.
        Waiter waiter(trigger, 3);
        EXPECT_TRUE(WaitUntil([&] { return waiter.wakeUps.load() == 3; }));
    }
    trigger.reset();
    Waiter blocked(trigger, 1);
    threads::psleep(50);
    EXPECT_EQ(blocked.wakeUps, 0);
    trigger.post();
    EXPECT_TRUE(WaitUntil([&] { return blocked.wakeUps.load() == 1; }));
}

}  // namespace
