// The payload memory on its own: large payloads are reused within their
// size class, and what no allocation needed goes back to the system.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>
#include <vector>

#include "bus/payload_pool.h"
#include "support/processor_pinning.h"

using namespace zv;

namespace {

TEST(PayloadPool, AFreedLargePayloadServesTheNextOfItsClass) {
    PayloadPool pool;
    const size_t frame = size_t{1} << 20;
    void* one = pool.Allocate(frame);
    ASSERT_NE(one, nullptr);
    std::memset(one, 0x5a, frame);
    pool.Free(one, frame);
    EXPECT_GE(pool.CachedBytes(), frame);
    // A little smaller still fits the same class.
    void* two = pool.Allocate(frame - 100);
    EXPECT_EQ(two, one);
    EXPECT_EQ(pool.CachedBytes(), 0u);
    pool.Free(two, frame - 100);
}

// A buffer freed by one thread goes back to whoever allocates next; among
// the last few freed, one last written on the allocating processor is
// preferred, since its lines are still in that processor's caches.
TEST(PayloadPool, ABufferLastWrittenOnTheCallingProcessorIsPreferred) {
    ProcessorPinning pinning;
    ASSERT_TRUE(pinning.ok());
    const std::vector<int> cpus = pinning.Allowed(2);
    if (cpus.size() < 2) GTEST_SKIP() << "needs two processors";
    const size_t frame = size_t{1} << 20;
    PayloadPool pool;
    if (!ProcessorPinning::RunOn(cpus[0])) GTEST_SKIP() << "may not pin a thread to a processor";
    void* here = pool.Allocate(frame);
    ASSERT_TRUE(ProcessorPinning::RunOn(cpus[1]));
    void* there = pool.Allocate(frame);
    ASSERT_NE(here, nullptr);
    ASSERT_NE(there, nullptr);
    pool.Free(here, frame);
    pool.Free(there, frame);  // freed last: first in line otherwise
    ASSERT_TRUE(ProcessorPinning::RunOn(cpus[0]));
    EXPECT_EQ(pool.Allocate(frame), here);
    // With none written here left, the last freed.
    EXPECT_EQ(pool.Allocate(frame), there);
    pool.Free(here, frame);
    pool.Free(there, frame);
}

TEST(PayloadPool, EverySizeGetsAWritableBufferOfItsLength) {
    PayloadPool pool;
    for (size_t length :
         {size_t{1}, size_t{1000}, PayloadPool::kCachedMin - 1, PayloadPool::kCachedMin, PayloadPool::kCachedMin + 1,
          size_t{3} << 20, PayloadPool::kCachedMax, PayloadPool::kCachedMax + 1}) {
        auto* bytes = static_cast<unsigned char*>(pool.Allocate(length));
        ASSERT_NE(bytes, nullptr) << length;
        bytes[0] = 1;
        bytes[length - 1] = 2;
        pool.Free(bytes, length);
    }
    pool.ReleaseAll();
    EXPECT_EQ(pool.CachedBytes(), 0u);
}

// A burst leaves many buffers behind. A trim gives back only what stayed
// unused since the trim before, so steady traffic keeps the one buffer it
// cycles through, and the rest goes back two trims after the burst.
TEST(PayloadPool, TrimGivesBackOnlyWhatWentUnusedForAWholeInterval) {
    PayloadPool pool;
    const size_t frame = size_t{256} << 10;
    std::vector<void*> burst;
    for (int i = 0; i < 16; ++i) burst.push_back(pool.Allocate(frame));
    for (void* buffer : burst) pool.Free(buffer, frame);
    const size_t oneBuffer = pool.CachedBytes() / 16;
    ASSERT_GE(oneBuffer, frame);

    pool.Trim();  // the interval saw the burst: every buffer was in use
    EXPECT_EQ(pool.CachedBytes(), 16 * oneBuffer);
    for (int i = 0; i < 3; ++i) pool.Free(pool.Allocate(frame), frame);
    pool.Trim();  // this interval needed one buffer at a time
    EXPECT_EQ(pool.CachedBytes(), oneBuffer);
    pool.Free(pool.Allocate(frame), frame);
    pool.Trim();
    EXPECT_EQ(pool.CachedBytes(), oneBuffer) << "steady traffic keeps its buffer";
    pool.Trim();
    EXPECT_EQ(pool.CachedBytes(), 0u) << "unused for a whole interval";
}

}  // namespace
