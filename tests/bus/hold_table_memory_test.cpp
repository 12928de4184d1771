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

// Runs call with its n-th allocation failing; true when the call got that
// far (it made at least n + 1 allocations). A failed allocation must show
// as std::bad_alloc from call when throws, and never escape it otherwise.
template <class Call>
bool FailsAt(int n, bool throws, Call call) {
    allocationsBeforeFailure = n;
    bool threw = false;
    try {
        call();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    const bool reached = allocationsBeforeFailure == -1;
    allocationsBeforeFailure = -1;
    EXPECT_EQ(threw, throws && reached) << "allocation " << n;
    return reached;
}

// Runs body(n, table, payload) on a fresh table with payload in its pass,
// for n = 0, 1, ... until body says the call under test made fewer than
// n + 1 allocations; at least one allocation must have failed.
template <class Body>
void ForEachFailingAllocation(Body body) {
    int failures = 0;
    for (int n = 0; n < kAllocationPoints; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        HoldTable table;
        int payload = 0;
        table.BeginPass(&payload);
        if (!body(n, table, payload)) break;
        ++failures;
    }
    EXPECT_GT(failures, 0) << "no allocation to fail";
}

TEST(HoldTableOutOfMemory, AFirstKeepThatCannotBeRecordedLeavesNothingBehind) {
    ForEachFailingAllocation([](int n, HoldTable& table, int& payload) {
        if (!FailsAt(n, true, [&] { table.AddHold(&payload, 1, 7, 100); })) return false;
        EXPECT_EQ(table.KeptPayloads(), 0u);
        EXPECT_EQ(table.CountHolds(&payload), 0u);
        EXPECT_EQ(table.KeptCount(), 0u);
        EXPECT_EQ(table.KeptBytes(), 0u);
        // Nobody kept it: the pass frees it.
        EXPECT_TRUE(table.EndPass(&payload, false));
        return true;
    });
}

TEST(HoldTableOutOfMemory, ASecondKeepThatCannotBeRecordedLeavesTheFirstAlone) {
    ForEachFailingAllocation([](int n, HoldTable& table, int& payload) {
        EXPECT_TRUE(table.AddHold(&payload, 1, 7, 100));
        if (!FailsAt(n, true, [&] { table.AddHold(&payload, 2, 7, 100); })) return false;
        EXPECT_EQ(table.CountHolds(&payload), 1u);
        EXPECT_EQ(table.KeptCount(), 1u);
        EXPECT_EQ(table.KeptBytes(), 100u);
        EXPECT_FALSE(table.EndPass(&payload, true));
        EXPECT_TRUE(table.DropHolds(&payload, 1).freed);
        EXPECT_EQ(table.KeptPayloads(), 0u);
        return true;
    });
}

TEST(HoldTableOutOfMemory, AnEarlyReleaseThatCannotBeRememberedKeepsThePayload) {
    ForEachFailingAllocation([](int n, HoldTable& table, int& payload) {
        // The receiver releases from another thread of its own while its
        // call still runs; DropHolds never throws.
        HoldTable::Release release;
        const bool failed = FailsAt(n, false, [&] { release = table.DropHolds(&payload, 1); });
        EXPECT_FALSE(release.freed);
        if (!failed) return false;
        // The release is lost: the Keep that follows is recorded, and the
        // payload stays kept rather than being freed under the receiver.
        EXPECT_TRUE(table.AddHold(&payload, 1, 7, 100));
        EXPECT_FALSE(table.EndPass(&payload, true));
        EXPECT_EQ(table.CountHolds(&payload), 1u);
        return true;
    });
}

}  // namespace
