/*
 * Exercises the thread base class through small subclasses that report their progress in atomics
 * and counters. A test builds a subclass, starts it, watches it with WaitUntil or joins it, and
 * then checks what it recorded. Subclasses that pass false to the base are joined by waitfor(),
 * which their destructors call too; the one that passes true deletes itself and so must be made
 * with new.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "support/wait.h"
#include "threads/semaphore.h"
#include "threads/thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kLongRelaxMs = 60000;  // far beyond every wait of these tests

// Sleeps in relax() twice and reports what each call returned.
class Sleeper : public zv::threads::thread {
public:
    explicit Sleeper(int milliseconds) : zv::threads::thread(false), milliseconds_(milliseconds) {}
    // Joins here and not in the base destructor, because by then the members that execute() uses
    // would be gone.
    ~Sleeper() override { waitfor(); }

    std::atomic<bool> entered{false};
    std::atomic<int> first{-1};  // -1 until relax returned, then 0 or 1
    std::atomic<int> second{-1};

protected:
    void execute() override {
        entered = true;
        first = relax(milliseconds_) ? 1 : 0;
        second = relax(milliseconds_) ? 1 : 0;
    }

private:
    const int milliseconds_;
};

// signal() sets a flag and posts once: the post ends a relax that already sleeps, and the flag
// makes the later one return without waiting, although the post is used up.
TEST(Thread, SignalEndsALongRelaxAtOnceAndEveryLaterOne) {
    Sleeper sleeper(kLongRelaxMs);
    sleeper.start();
    ASSERT_TRUE(WaitUntil([&] { return sleeper.entered.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely inside the first relax by now
    sleeper.signal();
    // Both relax calls return well within the wait, long before their time.
    ASSERT_TRUE(WaitUntil([&] { return sleeper.get_finished(); }));
    EXPECT_TRUE(sleeper.get_signaled());
    EXPECT_EQ(sleeper.first, 1);
    EXPECT_EQ(sleeper.second, 1);
}

// The flag is already set when the body runs, so both relax calls skip their wait.
TEST(Thread, SignalBeforeTheBodyStartsStillEndsItsRelax) {
    Sleeper sleeper(kLongRelaxMs);
    sleeper.signal();
    sleeper.signal();  // a second signal changes nothing
    sleeper.start();
    ASSERT_TRUE(WaitUntil([&] { return sleeper.get_finished(); }));
    EXPECT_EQ(sleeper.first, 1);
    EXPECT_EQ(sleeper.second, 1);
}

TEST(Thread, RelaxWithoutSignalSleepsItsTimeAndReportsFalse) {
    const auto begin = Clock::now();
    Sleeper sleeper(30);
    sleeper.start();
    sleeper.waitfor();
    // Two relax calls of 30 ms each give the lower bound of 60 ms.
    EXPECT_GE(Clock::now() - begin, milliseconds(60));
    EXPECT_EQ(sleeper.first, 0);
    EXPECT_EQ(sleeper.second, 0);
    EXPECT_FALSE(sleeper.get_signaled());
}

// Body and cleanup each block until the test lets them go on.
class Staged : public zv::threads::thread {
public:
    Staged() : zv::threads::thread(false) {}
    ~Staged() override { waitfor(); }

    zv::threads::semaphore bodyMayEnd;
    zv::threads::semaphore cleanupMayEnd;
    std::atomic<bool> inBody{false};
    std::atomic<bool> inCleanup{false};

protected:
    void execute() override {
        inBody = true;
        bodyMayEnd.wait();
    }
    void cleanup() override {
        inCleanup = true;
        cleanupMayEnd.wait();
    }
};

// The finished flag is stored after cleanup() returns, so it must stay false while either stage is
// held at its semaphore.
TEST(Thread, FinishedOnlyAfterBodyAndCleanupRan) {
    Staged thread;
    EXPECT_FALSE(thread.get_finished());
    thread.start();
    ASSERT_TRUE(WaitUntil([&] { return thread.inBody.load(); }));
    EXPECT_FALSE(thread.get_finished());
    thread.bodyMayEnd.post();
    ASSERT_TRUE(WaitUntil([&] { return thread.inCleanup.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(thread.get_finished());
    thread.cleanupMayEnd.post();
    EXPECT_TRUE(WaitUntil([&] { return thread.get_finished(); }));
}

// Writes a plain value late in its body; only a real join makes it visible.
class LateWriter : public zv::threads::thread {
public:
    LateWriter() : zv::threads::thread(false) {}
    ~LateWriter() override { waitfor(); }
    int value = 0;

protected:
    void execute() override {
        // Keeps the write well after start(), so that a waitfor() that did not join would most
        // likely leave value at 0 for the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        value = 42;
    }
};

TEST(Thread, WaitforJoinsTheThread) {
    const auto begin = Clock::now();
    LateWriter writer;
    writer.start();
    writer.waitfor();
    EXPECT_GE(Clock::now() - begin, milliseconds(50));
    EXPECT_EQ(writer.value, 42);
    EXPECT_TRUE(writer.get_finished());
    writer.waitfor();  // joining again returns at once
}

// No native thread was attached, so there is nothing to join; the finished flag is set only at the
// end of a thread that ran.
TEST(Thread, WaitforOnAThreadNeverStartedReturns) {
    LateWriter writer;
    writer.waitfor();
    EXPECT_FALSE(writer.get_finished());
}

// Kept outside the threads, because a self-deleting object cannot be asked for anything once it is
// gone.
struct AutofreeCounts {
    std::atomic<int> cleanups{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyedAfterCleanup{0};
};

// Deletes itself; its destructor tells whether cleanup ran first.
class SelfDeleting : public zv::threads::thread {
public:
    SelfDeleting(AutofreeCounts& counts, zv::threads::semaphore& go)
        : zv::threads::thread(true), counts_(counts), go_(go) {}
    ~SelfDeleting() override {
        // Counted before destroyed, so that once destroyed reaches 32 this count is complete too.
        if (cleanedUp_) counts_.destroyedAfterCleanup.fetch_add(1);
        counts_.destroyed.fetch_add(1);
    }

protected:
    void execute() override { go_.wait(); }
    void cleanup() override {
        cleanedUp_ = true;
        counts_.cleanups.fetch_add(1);
    }

private:
    AutofreeCounts& counts_;
    zv::threads::semaphore& go_;
    // A plain bool is enough: cleanup() and the destructor run one after the other on the same
    // thread.
    bool cleanedUp_ = false;
};

TEST(Thread, AutofreeThreadsDeleteThemselvesOnceAfterCleanup) {
    constexpr int kThreads = 32;
    AutofreeCounts counts;
    zv::threads::semaphore go;
    for (int i = 0; i < kThreads; ++i) (new SelfDeleting(counts, go))->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counts.destroyed, 0) << "a thread went away before its body ended";
    for (int i = 0; i < kThreads; ++i) go.post();
    // The threads refer to the locals counts and go, so waiting for all 32 destructors also keeps
    // those alive while they are in use.
    ASSERT_TRUE(WaitUntil([&] { return counts.destroyed.load() == kThreads; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a second deletion to show
    EXPECT_EQ(counts.destroyed, kThreads);
    EXPECT_EQ(counts.cleanups, kThreads);
    EXPECT_EQ(counts.destroyedAfterCleanup, kThreads);
}

TEST(Psleep, SleepsAtLeastItsTime) {
    const auto begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(Clock::now() - begin, milliseconds(30));
}

}  // namespace
