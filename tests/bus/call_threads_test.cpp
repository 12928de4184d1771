// Read calls on threads of their own, each with private copies of its
// blocks and of the request's payload.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "received.h"
#include "support/core_harness.h"
#include "support/wait.h"

namespace {

// Posts requests and looks at the Read calls they cause in a single probe plugin. The calls run on
// other threads, so a test first polls with WaitUntil until ReadsFor finds the handle it posted,
// and then inspects the recorded call. Each test calls bus.Start itself, after the probe's
// settings and any hook are in place.
class CallThreads : public testing::Test {
protected:
    void SetUp() override {
        reader = &bus.AddProbe("reader.so", 1);
        reader->info.TakesRequests = 1;
    }
    // Copies the matching calls anew each time, so a polling predicate sees those that arrived
    // since its last try.
    std::vector<ProbeCall> ReadsFor(uint32_t handle) {
        std::vector<ProbeCall> reads;
        for (const ProbeCall& call : reader->CallsOf(ENTRY_KIND_READ))
            if (call.handle == handle) reads.push_back(call);
        return reads;
    }
    CoreHarness bus;
    ProbeControl* reader = nullptr;
};

}  // namespace

TEST_F(CallThreads, ReadSeesThePayloadAsPostedAfterThePosterFreedIt) {
    bus.Start();
    const std::string original = "request payload, 32 bytes long..";
    char* buffer = static_cast<char*>(std::malloc(original.size()));
    std::memcpy(buffer, original.data(), original.size());
    ASSERT_EQ(bus.Post(MakeRecord(0, EVENT_CLASS_0, 0, buffer, static_cast<uint32_t>(original.size()), 31)), POST_OK);
    // Wiped before it is freed, so a Read still looking at the poster's buffer would find zeros
    // and not leftover text that happens to match.
    std::memset(buffer, 0, original.size());
    std::free(buffer);

    ASSERT_TRUE(WaitUntil([&] { return ReadsFor(31).size() == 1; }));
    const ProbeCall read = ReadsFor(31)[0];
    EXPECT_EQ(AsText(read.payload), original);
    EXPECT_NE(read.thread, std::this_thread::get_id());

    // Compared as raw bytes below, so the block is cleared first, padding included. Data comes
    // from the recorded call, because the address of the copy can't be known beforehand.
    ReadRequest request;
    std::memset(&request, 0, sizeof request);
    request.Size = sizeof request;
    request.Version = 1;
    request.Flag = 1;
    request.Length = static_cast<uint32_t>(original.size());
    request.Data = read.data;
    request.Handle = 31;
    EXPECT_EQ(0, std::memcmp(read.request.data(), &request, sizeof request));
    ReadResult result;
    std::memset(&result, 0, sizeof result);
    result.Size = 20;
    result.Version = 1;
    EXPECT_EQ(0, std::memcmp(read.result.data(), &result, sizeof result));
}

TEST_F(CallThreads, BackToBackRequestsRunConcurrentlyWithSeparateCopies) {
    // Each Read waits until both are inside the plugin, so both copies are
    // alive at once.
    std::atomic<int> inside{0};
    // Tells overlap from mere completion. If the calls ran one after the other, the first would
    // wait in vain with inside at 1 and the second would find 2, leaving sawBoth at 1.
    std::atomic<int> sawBoth{0};
    // The hook refers to locals of this test, while the fixture's bus outlives them; hence the
    // wait for running to reach 0 at the end.
    reader->onRead = [&](const ReadRequest& request) {
        if (request.Handle == 0) return;
        ++inside;
        if (WaitUntil([&] { return inside.load() == 2; })) ++sawBoth;
    };
    bus.Start();
    const std::string first = "first", second = "second";
    ASSERT_EQ(bus.Post(MakeRequest(41, EVENT_CLASS_0, 0, first)), POST_OK);
    ASSERT_EQ(bus.Post(MakeRequest(42, EVENT_CLASS_0, 0, second)), POST_OK);
    ASSERT_TRUE(WaitUntil([&] { return ReadsFor(41).size() == 1 && ReadsFor(42).size() == 1; }));
    // Each call saw the other inside while it was there itself.
    EXPECT_TRUE(WaitUntil([&] { return sawBoth.load() == 2; }));
    const ProbeCall a = ReadsFor(41)[0], b = ReadsFor(42)[0];
    EXPECT_EQ(AsText(a.payload), first);
    EXPECT_EQ(AsText(b.payload), second);
    // Different addresses prove separate copies only because both were alive together; an
    // allocator may reuse freed memory.
    EXPECT_NE(a.data, b.data);
    EXPECT_NE(a.thread, b.thread);
    EXPECT_NE(a.data, static_cast<const void*>(first.data()));
    // Both calls have returned before the hook goes away.
    ASSERT_TRUE(WaitUntil([&] { return bus.core().plugins.Records().at(0).calls->running.load() == 0; }));
}

TEST_F(CallThreads, RequestWithoutPayloadKeepsItsLength) {
    bus.Start();
    // A null Data with length 5 is passed on as it is, so a nonzero Length doesn't tell a reader
    // that there are bytes to read.
    ASSERT_EQ(bus.Post(MakeRecord(0, EVENT_CLASS_0, 0, nullptr, 5, 51)), POST_OK);
    ASSERT_TRUE(WaitUntil([&] { return ReadsFor(51).size() == 1; }));
    EXPECT_EQ(ReadsFor(51)[0].data, nullptr);
    EXPECT_EQ(ReadsFor(51)[0].length, 5u);
}
