// What the waiter table allocates grows in proportion to what it holds: a
// request's registration costs a few bytes, an answer in flight one waiter,
// however many other handles are registered or in flight at the same time.
//
// Every allocation through operator new in this program is counted per
// thread, so the test sees exactly what its own posts allocate. Nothing
// delivers during the posts (the bus is open but its delivery thread is not
// running), so every answer stays in flight.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "host/plugin_loader.h"
#include "support/core_harness.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {
thread_local uint64_t allocatedBytes = 0;
}  // namespace

// This program's own global operator new and delete: gcc, seeing delete
// free what new got from malloc, takes the pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    allocatedBytes += size;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

TEST(WaiterGrowth, RegistrationsAndAnswersInFlightCostTheSameEachAtAnyCount) {
    constexpr uint32_t kHandles = 20000;
    constexpr uint32_t kPoster = 9;
    CoreHarness bus;
    ProbeControl& receiver = bus.AddProbe("receiver.so", 1);
    Core& core = bus.core();
    core.bus.Open();
    ASSERT_TRUE(LoadPlugins(core));
    core.plugins.Freeze();

    uint64_t before = allocatedBytes;
    for (uint32_t handle = 1; handle <= kHandles; ++handle) ASSERT_EQ(bus.Post(MakeRequest(handle, 0, 0)), POST_OK);
    const uint64_t perRequest = (allocatedBytes - before) / kHandles;
    EXPECT_LE(perRequest, 64u);

    before = allocatedBytes;
    for (uint32_t handle = 1; handle <= kHandles; ++handle)
        ASSERT_EQ(bus.Post(MakeRecord(kPoster, EVENT_CLASS_0, 0, nullptr, 0, handle)), POST_OK);
    const uint64_t perAnswer = (allocatedBytes - before) / kHandles;
    EXPECT_EQ(core.bus.Waiters().ActiveWaiters(), kHandles);
    // A waiter, its place in the table and its share of the tables' growth.
    EXPECT_LE(perAnswer, 1024u);

    // Delivered, every answer gives its handle back.
    core.bus.StartEventThread();
    EXPECT_TRUE(WaitUntil([&] { return receiver.CallsOf(ENTRY_KIND_WRITE).size() == kHandles; }));
    EXPECT_TRUE(WaitUntil([&] { return core.bus.Waiters().ActiveWaiters() == 0; }));
    core.bus.StopEventThread();
    core.plugins.Retire();
    core.bus.Close();
}
