// Requests fan out as Read calls; answers pass one at a time per handle;
// cancellation and the delivery thread's never-blocking rule.
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "blocking_poster.h"
#include "received.h"
#include "support/core_harness.h"
#include "support/wait.h"

namespace {

// Posts requests, answers, releases and cancellations to a running bus and compares the post
// results with the calls that probe plugins recorded. A request registers its handle; an answer
// then holds that handle until its delivery is over and a payload kept by a plugin has been
// released. Meanwhile another post for the handle waits on its own thread, is dropped once the
// handle is cancelled, or, on the delivery thread, goes on without waiting. Posts expected to wait
// run in a BlockingPoster, so the test thread stays free to end the wait.
constexpr uint32_t kAnswerer = 9;
// A passing test sits this time out to show that nothing happens, so it is short; kPrompt only
// bounds waits that should end early, so it can be generous.
constexpr auto kBlocked = std::chrono::milliseconds(200);
constexpr auto kPrompt = std::chrono::seconds(10);

std::vector<ProbeCall> ReadsFor(ProbeControl& probe, uint32_t handle) {
    std::vector<ProbeCall> reads;
    for (const ProbeCall& call : probe.CallsOf(ENTRY_KIND_READ))
        if (call.handle == handle) reads.push_back(call);
    return reads;
}

// Returning 1 keeps the payload with the plugin, and so the handle in flight, until a release. The
// length is tested first so that memcmp never reads past a shorter payload: "keep first" gives 1,
// "in flight" gives 0.
uint32_t KeepWhenPrefixed(const WriteRequest& request) {
    return request.Length >= 4 && std::memcmp(request.Data, "keep", 4) == 0 ? 1 : 0;
}

}  // namespace

TEST(Requests, FanOutByTheRequestPatternToPluginsThatTakeRequests) {
    CoreHarness bus;
    auto subscriber = [&](const char* name, uint32_t id, uint32_t mask, bool takesRequests) -> ProbeControl& {
        ProbeControl& probe = bus.AddProbe(name, id);
        // With the other masks cleared, only the class 6 mask under test can match.
        std::memset(probe.info.SubscriptionMasks, 0, sizeof probe.info.SubscriptionMasks);
        probe.info.SubscriptionMasks[6] = mask;
        probe.info.TakesRequests = takesRequests;
        return probe;
    };
    ProbeControl& answering = subscriber("answering.so", 1, 0x00800002u, true);
    // This mask shares bit 1 with the request's 0x01000002, just as 0x00800002 does, yet it must
    // get no Read: a common bit alone is not enough.
    ProbeControl& eventMask = subscriber("event_mask.so", 2, 0x02000002u, true);
    // The mask equals that of answering.so, so only the TakesRequests flag can make the
    // difference.
    ProbeControl& noRequests = subscriber("no_requests.so", 3, 0x00800002u, false);
    ProbeControl& alsoAnswering = subscriber("also.so", 4, 0xFFFFFFFFu, true);
    bus.Start();

    ASSERT_EQ(bus.Post(MakeRequest(70, EVENT_CLASS_6, 0x01000002u, "what time is it")), POST_OK);
    ASSERT_TRUE(
        WaitUntil([&] { return ReadsFor(answering, 70).size() == 1 && ReadsFor(alsoAnswering, 70).size() == 1; }));
    EXPECT_EQ(AsText(ReadsFor(answering, 70)[0].payload), "what time is it");
    EXPECT_EQ(AsText(ReadsFor(alsoAnswering, 70)[0].payload), "what time is it");
    // The calls were all started before the post returned; give any wrong
    // one time to show.
    std::this_thread::sleep_for(kBlocked);
    EXPECT_TRUE(ReadsFor(eventMask, 70).empty());
    EXPECT_TRUE(ReadsFor(noRequests, 70).empty());
    // The request itself is no event.
    ASSERT_TRUE(bus.Fence());
    EXPECT_EQ(Received(noRequests, "what time is it"), Got::Nothing);
}

// The reader shows through its Reads which requests fanned out; the keeper holds on to payloads
// that start with "keep", which lets a test decide when a handle becomes free. Both are set up
// before the bus starts.
class Answers : public testing::Test {
protected:
    void SetUp() override {
        reader = &bus.AddProbe("reader.so", 1);
        reader->info.TakesRequests = 1;
        keeper = &bus.AddProbe("keeper.so", 2);
        keeper->onWrite = KeepWhenPrefixed;
        bus.Start();
    }
    // Gives the address under which the keeper received the payload, which a release must name, or
    // null if no call carried the text yet.
    void* Kept(const std::string& text) {
        const auto calls = CallsCarrying(*keeper, text);
        return calls.empty() ? nullptr : calls[0].data;
    }
    CoreHarness bus;
    ProbeControl* reader = nullptr;
    ProbeControl* keeper = nullptr;
};

TEST_F(Answers, UnregisteredHandlesRefuseAnswersAndHandleZeroIsNoAnswer) {
    // Only a request registers a handle, and none was posted for 404.
    EXPECT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "to nobody", 404)), POST_DROPPED);
    EXPECT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "plain event", 0)), POST_OK);
    // A request that no plugin takes still registers its handle.
    EXPECT_EQ(bus.Post(MakeRequest(405, EVENT_CLASS_7, 0x77u)), POST_OK);
    EXPECT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "registered", 405)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    EXPECT_EQ(Received(*reader, "to nobody"), Got::Nothing);
    EXPECT_EQ(Received(*reader, "plain event"), Got::Write);
    EXPECT_EQ(Received(*reader, "registered"), Got::Write);
}

TEST_F(Answers, ARequestForAHandleInFlightWaitsForTheRelease) {
    ASSERT_EQ(bus.Post(MakeRequest(500, EVENT_CLASS_0, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "keep answer", 500)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    // The keeper still holds this payload after the fence, so handle 500 stays in flight.
    void* payload = Kept("keep answer");
    ASSERT_NE(payload, nullptr);

    BlockingPoster again(bus, MakeRequest(500, EVENT_CLASS_0, 0), "second request");
    EXPECT_FALSE(again.ReturnsWithin(kBlocked));
    // Still one Read: the second request must not fan out before its wait is over.
    EXPECT_TRUE(ReadsFor(*reader, 500).size() == 1);
    // The 2 is the keeper's id, the plugin that holds the payload.
    EXPECT_EQ(bus.Post(MakeRelease(2, payload)), POST_OK);
    ASSERT_TRUE(again.ReturnsWithin(kPrompt));
    EXPECT_EQ(again.Result(), POST_OK);
    ASSERT_TRUE(WaitUntil([&] { return ReadsFor(*reader, 500).size() == 2; }));
}

TEST_F(Answers, CancellingWakesABlockedPosterWhileTheAnswerInFlightIsDeliveredInFull) {
    // The reader holds the first answer up inside its Write until told to
    // go on, so the answer is in flight when the cancellation comes.
    std::atomic<bool> goOn{false};
    reader->onWrite = [&](const WriteRequest& request) -> uint32_t {
        if (request.Handle == 510) WaitUntil([&] { return goOn.load(); });
        return 0;
    };
    ASSERT_EQ(bus.Post(MakeRequest(510, EVENT_CLASS_0, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "in flight", 510)), POST_OK);
    // The probe records a call before it runs onWrite, so the text shows up while the reader is
    // still held inside its Write.
    ASSERT_TRUE(WaitUntil([&] { return !CallsCarrying(*reader, "in flight").empty(); }));

    BlockingPoster blocked(bus, MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "", 510), "blocked answer");
    EXPECT_FALSE(blocked.ReturnsWithin(kBlocked));
    // This post returns although the reader is still inside its Write, so a cancellation does not
    // wait for the answer in flight.
    EXPECT_EQ(bus.Post(MakeCancel(510)), POST_OK);
    ASSERT_TRUE(blocked.ReturnsWithin(kPrompt));
    EXPECT_EQ(blocked.Result(), POST_DROPPED);

    // This must come before the fence, since delivery cannot move on while the reader waits for
    // goOn.
    goOn = true;
    ASSERT_TRUE(bus.Fence());
    EXPECT_EQ(Received(*reader, "in flight"), Got::Write);
    EXPECT_EQ(Received(*keeper, "in flight"), Got::Write);
    EXPECT_EQ(Received(*reader, "blocked answer"), Got::Nothing);

    // Cancelled for good: answers are refused at once, however many.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "more", 510)), POST_DROPPED);
    // A request for it still fans out.
    ASSERT_EQ(bus.Post(MakeRequest(510, EVENT_CLASS_0, 0, "asked again")), POST_OK);
    // Two Reads are the one from the first request and the one for "asked again".
    ASSERT_TRUE(WaitUntil([&] { return ReadsFor(*reader, 510).size() == 2; }));
    // The new request did not lift the cancellation.
    EXPECT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "still no", 510)), POST_DROPPED);
}

TEST_F(Answers, CancellingAnUnregisteredHandleChangesNothing) {
    EXPECT_EQ(bus.Post(MakeCancel(520)), POST_OK);
    ASSERT_EQ(bus.Post(MakeRequest(520, EVENT_CLASS_0, 0)), POST_OK);
    // Had the early cancellation left a mark on handle 520, this answer would be dropped, as those
    // for 510 are.
    EXPECT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "welcome", 520)), POST_OK);
}

TEST_F(Answers, TwoAnswersAtOnceGoOneAfterTheOther) {
    ASSERT_EQ(bus.Post(MakeRequest(530, EVENT_CLASS_0, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "keep first", 530)), POST_OK);
    BlockingPoster second(bus, MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "", 530), "keep second");
    ASSERT_TRUE(bus.Fence());
    // The fence has just passed while this poster waits, so a waiting poster does not hold up
    // delivery.
    EXPECT_FALSE(second.ReturnsWithin(kBlocked));
    EXPECT_EQ(Received(*keeper, "keep second"), Got::Nothing);
    // The release frees the handle, and the waiting second answer takes it.
    ASSERT_EQ(bus.Post(MakeRelease(2, Kept("keep first"))), POST_OK);
    ASSERT_TRUE(second.ReturnsWithin(kPrompt));
    EXPECT_EQ(second.Result(), POST_OK);
    ASSERT_TRUE(bus.Fence());
    ASSERT_EQ(bus.Post(MakeRelease(2, Kept("keep second"))), POST_OK);
}

// The delivery thread alone releases handles, so a post made there never
// waits for one: an answer for a handle in flight is refused at once and a
// request fans out without waiting.
TEST_F(Answers, PostsFromTheDeliveryThreadNeverWaitForAHandle) {
    std::mutex lock;
    std::vector<int32_t> results;
    // Replaces KeepWhenPrefixed, so the keeper keeps no payload in this test.
    keeper->onWrite = [&](const WriteRequest& request) -> uint32_t {
        // The nested answer for 541 comes back through this callback too; returning here keeps it
        // from posting everything again.
        if (request.Handle != 540) return 0;
        // The answer being delivered is the one in flight for 540.
        const int32_t answer = keeper->Post(MakeEvent(2, EVENT_CLASS_0, 0, "nested answer", 540));
        const int32_t request540 = keeper->Post(MakeRequest(540, EVENT_CLASS_0, 0, "nested request"));
        const int32_t freeHandle = keeper->Post(MakeEvent(2, EVENT_CLASS_0, 0, "answer for 541", 541));
        // The lock is taken only after the three posts, so it is not held during a call into the
        // bus.
        std::lock_guard<std::mutex> hold(lock);
        results = {answer, request540, freeHandle};
        return 0;
    };
    ASSERT_EQ(bus.Post(MakeRequest(540, EVENT_CLASS_0, 0)), POST_OK);
    // Registers 541 before the outer answer goes out; otherwise the nested answer for it would be
    // refused as unregistered.
    ASSERT_EQ(bus.Post(MakeRequest(541, EVENT_CLASS_0, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "outer answer", 540)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    {
        std::lock_guard<std::mutex> hold(lock);
        // In order: the answer for the busy handle is refused, the request for it goes through,
        // and the answer for the free handle is admitted.
        EXPECT_EQ(results, (std::vector<int32_t>{POST_DROPPED, POST_OK, POST_OK}));
    }
    ASSERT_TRUE(WaitUntil([&] {
        // The first request for 540 left a Read as well, so the text is looked for instead of
        // counting Reads.
        for (const ProbeCall& call : ReadsFor(*reader, 540))
            if (AsText(call.payload) == "nested request") return true;
        return false;
    }));
    EXPECT_EQ(Received(*reader, "answer for 541"), Got::Write);
    EXPECT_EQ(Received(*reader, "nested answer"), Got::Nothing);
}
