// A plugin that keeps every payload and never releases one: the handles its
// payloads answered stay in flight, and nothing else stalls; what it keeps
// costs what it keeps, not more, and does not count against the queue's
// bound; and once it is gone (the core stopped), everything it kept is
// freed.
//
// The hoarder takes class 5 only; the receiver probe takes class 0 only, so
// that its journal never copies a hoarded payload.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/core_harness.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kPoster = 9;
// Not 0, which would match every mask, a zero one too.
constexpr uint32_t kAddress = 1;
constexpr uint64_t kBound = uint64_t{4} << 20;
constexpr size_t kLarge = 256 * 1024;  // mapped, not from malloc
#ifdef __SANITIZE_THREAD__
// ThreadSanitizer's shadow of what the process writes is resident too.
constexpr uint64_t kResidentPerByte = 5;
#else
constexpr uint64_t kResidentPerByte = 1;
#endif

// Resident bytes: what the payloads' pages take, unlike the address space,
// which a thread's first allocation may grow by a whole arena.
uint64_t ResidentBytes() {
    uint64_t size = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

class HoardingKeeper : public testing::Test {
protected:
    void SetUp() override {
        receiver = &bus.AddProbe("receiver.so", 1);
        std::memset(receiver->info.SubscriptionMasks, 0, sizeof receiver->info.SubscriptionMasks);
        receiver->info.SubscriptionMasks[0] = 0xFFFFFFFFu;
        bus.folder().Install("hoarder", "hoarder.so");
        bus.core().bus.SetLimits({kBound, "test"});
        bus.Start();
    }
    // Posts count events of the given size for the hoarder, letting the
    // queue drain between them so that the bound never refuses one.
    void Hoard(int count, size_t size, uint32_t handle = 0) {
        // One buffer for all: the test's own allocations stay out of the
        // process's growth.
        std::string payload(size, '-');
        for (int i = 0; i < count; ++i) {
            payload[0] = static_cast<char>('a' + i % 26);
            ASSERT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CLASS_5, kAddress, payload, handle)), POST_OK);
            if (i % 8 == 7) {
                ASSERT_TRUE(bus.Fence());
            }
        }
        ASSERT_TRUE(bus.Fence());
    }
    size_t Received(const std::string& text) {
        size_t count = 0;
        for (const ProbeCall& call : receiver->CallsOf(ENTRY_KIND_WRITE)) count += AsText(call.payload) == text;
        return count;
    }

    CoreHarness bus;
    ProbeControl* receiver = nullptr;
};

}  // namespace

TEST_F(HoardingKeeper, ItsHandleStaysInFlightWhileOtherHandlesAndEventsFlowAndItKeepsOnlyWhatItKept) {
    Bus& core = bus.core().bus;
    constexpr uint32_t kHoarded = 70, kFlowing = 71;
    ASSERT_EQ(bus.Post(MakeRequest(kHoarded, 0, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeRequest(kFlowing, 0, 0)), POST_OK);
    Hoard(1, 100, kHoarded);
    EXPECT_TRUE(core.Waiters().InFlight(kHoarded));

    // The next answer for the hoarded handle waits, for good.
    auto blocked = std::async(std::launch::async, [&] {
        return bus.Post(MakeEvent(kPoster, EVENT_CLASS_0, kAddress, "second answer", kHoarded));
    });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    // Meanwhile answers for another handle, one after the other, and plain
    // events go through; so does far more than the queue's bound, kept by
    // the hoarder.
    for (int i = 0; i < 20; ++i) {
        const std::string answer = "flowing " + std::to_string(i);
        ASSERT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CLASS_0, kAddress, answer, kFlowing)), POST_OK);
        const std::string plain = "plain " + std::to_string(i);
        ASSERT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CLASS_0, kAddress, plain)), POST_OK);
    }
    const uint64_t residentBefore = ResidentBytes();
    constexpr int kHoards = 64;  // 16 MiB, four times the bound
    Hoard(kHoards, kLarge);
    const uint64_t residentAfter = ResidentBytes();
    const uint64_t grown = residentAfter > residentBefore ? residentAfter - residentBefore : 0;
    ASSERT_TRUE(bus.Fence());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Received("flowing " + std::to_string(i)), 1u) << i;
        EXPECT_EQ(Received("plain " + std::to_string(i)), 1u) << i;
    }
    EXPECT_EQ(core.Holds().KeptPayloads(), 1u + kHoards);
    // Nothing is queued: the blocked poster's copy counts against the bound
    // only once it is queued, and what the hoarder keeps never does.
    EXPECT_TRUE(WaitUntil([&] { return core.QueuedBytes() == 0; })) << core.QueuedBytes();
    EXPECT_FALSE(core.Waiters().InFlight(kFlowing));
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // What it kept, and little besides: the bus made no copies of its own.
    EXPECT_LE(grown, (kHoards * kLarge + (uint64_t{8} << 20)) * kResidentPerByte);

    // Only a cancellation lets the blocked poster go.
    ASSERT_EQ(bus.Post(MakeCancel(kHoarded)), POST_OK);
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), POST_DROPPED);
    EXPECT_EQ(core.QueuedBytes(), 0u);
}

TEST_F(HoardingKeeper, WhatItKeptIsFreedWhenTheCoreStops) {
    Bus& core = bus.core().bus;
    constexpr uint32_t kHandle = 80;
    ASSERT_EQ(bus.Post(MakeRequest(kHandle, 0, 0)), POST_OK);
    Hoard(1, 40, kHandle);
    Hoard(100, 300);                   // from malloc: the leak checker sees them
    constexpr int kLargeHoards = 128;  // 32 MiB of mappings, more than the stop's own unmapping
    Hoard(kLargeHoards, kLarge);
    ASSERT_EQ(core.Holds().KeptPayloads(), 1u + 100u + kLargeHoards);

    const uint64_t residentBefore = ResidentBytes();
    bus.Stop();
    const uint64_t residentAfter = ResidentBytes();

    EXPECT_EQ(core.Holds().KeptPayloads(), 0u);
    EXPECT_EQ(core.Payloads().CachedBytes(), 0u);
    EXPECT_EQ(core.QueuedBytes(), 0u);
    // The large payloads' pages went back to the system (all but a little
    // that the stop itself touched).
    EXPECT_GE(residentBefore > residentAfter ? residentBefore - residentAfter : 0, kLargeHoards * kLarge * 9 / 10);
    // The hoarded answer's handle came free with its payload.
    EXPECT_FALSE(core.Waiters().InFlight(kHandle));
}
