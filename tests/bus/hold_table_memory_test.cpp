// The hold table when memory runs out: whichever allocation of a Keep or a
// release fails, the table is left as it was before the call (or, for a
// release it cannot remember, keeps the payload, which is safe), and the
// payload is still freed exactly once by whoever lets go of it last.
//
// This program replaces operator new so that a test can make the n-th
// allocation on its thread fail; every case tries each allocation the call
// makes in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "bus/holds.h"

using namespace zv;

namespace {
// Allocations left before one fails; negative: none fails.
thread_local int allocationsBeforeFailure = -1;
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

constexpr int kAllocationPoints = 16;  // more than any one call makes

// Runs call with its n-th allocation failing; true when that made it throw
// std::bad_alloc, false when the call made fewer allocations.
template <class Call>
bool FailsAt(int n, Call call) {
    allocationsBeforeFailure = n;
    bool threw = false;
    try {
        call();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    const bool reached = allocationsBeforeFailure == -1;
    allocationsBeforeFailure = -1;
    EXPECT_EQ(threw, reached) << "allocation " << n;
    return threw;
}

TEST(HoldTableOutOfMemory, AFirstKeepThatCannotBeRecordedLeavesNothingBehind) {
    int failures = 0;
    for (int n = 0; n < kAllocationPoints; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        HoldTable table;
        int payload = 0;
        table.BeginPass(&payload);
        if (!FailsAt(n, [&] { table.AddHold(&payload, 1, 7, 100); })) break;
        ++failures;
        EXPECT_EQ(table.KeptPayloads(), 0u);
        EXPECT_EQ(table.CountHolds(&payload), 0u);
        EXPECT_EQ(table.KeptCount(), 0u);
        EXPECT_EQ(table.KeptBytes(), 0u);
        // Nobody kept it: the pass frees it.
        EXPECT_TRUE(table.EndPass(&payload, false));
    }
    EXPECT_GT(failures, 0) << "no allocation to fail";
}

TEST(HoldTableOutOfMemory, ASecondKeepThatCannotBeRecordedLeavesTheFirstAlone) {
    int failures = 0;
    for (int n = 0; n < kAllocationPoints; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        HoldTable table;
        int payload = 0;
        table.BeginPass(&payload);
        ASSERT_TRUE(table.AddHold(&payload, 1, 7, 100));
        if (!FailsAt(n, [&] { table.AddHold(&payload, 2, 7, 100); })) break;
        ++failures;
        EXPECT_EQ(table.CountHolds(&payload), 1u);
        EXPECT_EQ(table.KeptCount(), 1u);
        EXPECT_EQ(table.KeptBytes(), 100u);
        EXPECT_FALSE(table.EndPass(&payload, true));
        EXPECT_TRUE(table.DropHolds(&payload, 1).freed);
        EXPECT_EQ(table.KeptPayloads(), 0u);
    }
    EXPECT_GT(failures, 0) << "no allocation to fail";
}

TEST(HoldTableOutOfMemory, AnEarlyReleaseThatCannotBeRememberedKeepsThePayload) {
    int failures = 0;
    for (int n = 0; n < kAllocationPoints; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        HoldTable table;
        int payload = 0;
        table.BeginPass(&payload);
        // The receiver releases from another thread of its own while its
        // call still runs; DropHolds never throws.
        allocationsBeforeFailure = n;
        const HoldTable::Release release = table.DropHolds(&payload, 1);
        const bool failed = allocationsBeforeFailure == -1;
        allocationsBeforeFailure = -1;
        EXPECT_FALSE(release.freed);
        if (!failed) break;
        ++failures;
        // The release is lost: the Keep that follows is recorded, and the
        // payload stays kept rather than being freed under the receiver.
        EXPECT_TRUE(table.AddHold(&payload, 1, 7, 100));
        EXPECT_FALSE(table.EndPass(&payload, true));
        EXPECT_EQ(table.CountHolds(&payload), 1u);
    }
    EXPECT_GT(failures, 0) << "no allocation to fail";
}

}  // namespace
