// A post still under way when the core stops: it is refused, and it leaves
// the queue's count of bytes as it found it, so that the stopped bus counts
// nothing and a core started again accepts posts.
//
// The poster is held in the middle of copying its payload, after it has
// counted the payload against the queue's bound: the payload's second page
// is unreadable, and the fault handler, on the poster's thread, waits for
// the test before it makes the page readable and lets the copy go on.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "support/core_harness.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kPoster = 9;

// What the fault handler needs: only async-signal-safe calls on it.
struct HeldCopy {
    char* pages = nullptr;
    size_t pageSize = 0;
    int paused[2] = {-1, -1};  // the handler writes a byte: the copy is held
    int resume[2] = {-1, -1};  // the test writes a byte: let it go on
};
HeldCopy held;

void HoldTheCopy(int, siginfo_t* info, void*) {
    char* address = static_cast<char*>(info->si_addr);
    if (address < held.pages + held.pageSize || address >= held.pages + 2 * held.pageSize) abort();
    char byte = 1;
    if (write(held.paused[1], &byte, 1) != 1) abort();
    if (read(held.resume[0], &byte, 1) != 1) abort();
    mprotect(held.pages + held.pageSize, held.pageSize, PROT_READ);
}

}  // namespace

TEST(StopDuringPost, APostHeldInItsCopyAcrossTheStopLeavesNothingCountedAndTheCoreStartsAgain) {
    held.pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, 2 * held.pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    held.pages = static_cast<char*>(pages);
    std::memset(held.pages, 'h', 2 * held.pageSize);
    ASSERT_EQ(mprotect(held.pages + held.pageSize, held.pageSize, PROT_NONE), 0);
    ASSERT_EQ(pipe(held.paused), 0);
    ASSERT_EQ(pipe(held.resume), 0);
    struct sigaction action {};
    action.sa_sigaction = HoldTheCopy;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGSEGV, &action, &previous), 0);

    CoreHarness bus;
    ProbeControl& receiver = bus.AddProbe("receiver.so", 1);
    bus.Start();
    ASSERT_TRUE(bus.Fence());
    ASSERT_TRUE(WaitUntil([&] { return bus.core().bus.QueuedBytes() == 0; }));

    auto poster = std::async(std::launch::async, [&] {
        return bus.Post(MakeRecord(kPoster, EVENT_CLASS_0, 0, held.pages, static_cast<uint32_t>(2 * held.pageSize)));
    });
    char byte = 0;
    ASSERT_EQ(read(held.paused[0], &byte, 1), 1);
    bus.Stop();
    byte = 1;
    ASSERT_EQ(write(held.resume[1], &byte, 1), 1);
    EXPECT_EQ(poster.get(), POST_DROPPED);
    EXPECT_EQ(bus.core().bus.QueuedBytes(), 0u);
    sigaction(SIGSEGV, &previous, nullptr);

    bus.Start();
    const std::string after = "after the restart";
    EXPECT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CLASS_0, 0, after)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    size_t seen = 0;
    for (const ProbeCall& call : receiver.CallsOf(ENTRY_KIND_WRITE)) seen += AsText(call.payload) == after;
    EXPECT_EQ(seen, 1u);
    bus.Stop();

    for (int fd : {held.paused[0], held.paused[1], held.resume[0], held.resume[1]}) close(fd);
    munmap(held.pages, 2 * held.pageSize);
}
