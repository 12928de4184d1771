// Payload holds: a payload lives while anyone holds it and is freed once,
// when the last hold goes; an answer's handle comes free with it.
//
// Freeing is observed through the hold table and through the handle coming
// free (the next answer's poster returning), never by reading freed memory;
// the sanitizer builds catch a payload freed too early or never.
#include <cstring>

#include <gtest/gtest.h>

#include "blocking_poster.h"
#include "received.h"
#include "support/core_harness.h"
#include "support/wait.h"

namespace {

constexpr uint32_t kAnswerer = 9;
constexpr uint32_t kHandle = 600;

class Holds : public testing::Test {
protected:
    // Keepers answer Keep 1 for every Write whose payload starts "keep".
    ProbeControl& AddKeeper(const std::string& name, uint32_t id) {
        ProbeControl& keeper = bus.AddProbe(name, id);
        keeper.onWrite = [](const WriteRequest& request) -> uint32_t {
            return request.Length >= 4 && std::memcmp(request.Data, "keep", 4) == 0 ? 1 : 0;
        };
        return keeper;
    }
    void StartWithHandle() {
        bus.Start();
        ASSERT_EQ(bus.Post(MakeRequest(kHandle, 0, 0)), POST_OK);
    }
    void* DeliveredData(ProbeControl& probe, const std::string& text) {
        const auto calls = CallsCarrying(probe, text);
        return calls.empty() ? nullptr : calls[0].data;
    }
    int32_t Release(uint32_t holder, void* payload) { return bus.Post(MakeRelease(holder, payload)); }

    CoreHarness bus;
};

constexpr auto kBlocked = std::chrono::milliseconds(200);

}  // namespace

TEST_F(Holds, PayloadNobodyKeepsIsFreedAfterItsPassAndFreesTheHandle) {
    ProbeControl& reader = bus.AddProbe("reader.so", 1);
    StartWithHandle();
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "answer one", kHandle)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    void* payload = DeliveredData(reader, "answer one");
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(bus.core().bus.Holds().CountHolds(payload), 0u);
    BlockingPoster next(bus, MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "", kHandle), "answer two");
    ASSERT_TRUE(next.ReturnsWithin(std::chrono::seconds(10)));
    EXPECT_EQ(next.Result(), POST_OK);
}

TEST_F(Holds, AnswerWithoutPayloadHoldsItsHandleOnlyForItsPass) {
    bus.AddProbe("reader.so", 1);
    StartWithHandle();
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "", kHandle)), POST_OK);
    BlockingPoster next(bus, MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "", kHandle), "");
    ASSERT_TRUE(next.ReturnsWithin(std::chrono::seconds(10)));
    EXPECT_EQ(next.Result(), POST_OK);
}

TEST_F(Holds, OneKeeperHoldsThePayloadAndTheHandleUntilItsRelease) {
    ProbeControl& keeper = AddKeeper("keeper.so", 1);
    ProbeControl& bystander = bus.AddProbe("bystander.so", 2);
    StartWithHandle();
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "keep this", kHandle)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    void* payload = DeliveredData(keeper, "keep this");
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(DeliveredData(bystander, "keep this"), payload);  // shared, not copied per plugin
    EXPECT_EQ(bus.core().bus.Holds().CountHolds(payload), 1u);
    EXPECT_EQ(std::memcmp(payload, "keep this", 9), 0);  // still alive after the pass

    BlockingPoster next(bus, MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "", kHandle), "next");
    EXPECT_FALSE(next.ReturnsWithin(kBlocked));
    // A release by a plugin that holds nothing on it changes nothing.
    EXPECT_EQ(Release(2, payload), POST_OK);
    EXPECT_EQ(Release(1, nullptr), POST_OK);
    EXPECT_EQ(bus.core().bus.Holds().CountHolds(payload), 1u);
    EXPECT_FALSE(next.ReturnsWithin(kBlocked));

    EXPECT_EQ(Release(1, payload), POST_OK);
    ASSERT_TRUE(next.ReturnsWithin(std::chrono::seconds(10)));
    EXPECT_EQ(next.Result(), POST_OK);
    EXPECT_EQ(bus.core().bus.Holds().CountHolds(payload), 0u);
}

TEST_F(Holds, ThreeKeepersFreeThePayloadOnTheThirdRelease) {
    ProbeControl& first = AddKeeper("k1.so", 1);
    AddKeeper("k2.so", 2);
    AddKeeper("k3.so", 3);
    StartWithHandle();
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "keep thrice", kHandle)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    void* payload = DeliveredData(first, "keep thrice");
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(bus.core().bus.Holds().CountHolds(payload), 3u);

    BlockingPoster next(bus, MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "", kHandle), "next");
    EXPECT_EQ(Release(1, payload), POST_OK);
    EXPECT_EQ(Release(1, payload), POST_OK);  // a second release of the same holder
    EXPECT_EQ(Release(2, payload), POST_OK);
    EXPECT_EQ(bus.core().bus.Holds().CountHolds(payload), 1u);
    EXPECT_FALSE(next.ReturnsWithin(kBlocked));
    EXPECT_EQ(Release(3, payload), POST_OK);
    ASSERT_TRUE(next.ReturnsWithin(std::chrono::seconds(10)));
    EXPECT_EQ(next.Result(), POST_OK);
}

// A plugin may declare CORE_ID. Its hold must survive the end of the pass,
// where the core drops its own hold.
TEST_F(Holds, PluginWithTheCoreIdKeepsItsOwnHold) {
    ProbeControl& likeCore = AddKeeper("like_core.so", CORE_ID);
    StartWithHandle();
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "keep me whole", kHandle)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    void* payload = DeliveredData(likeCore, "keep me whole");
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(bus.core().bus.Holds().CountHolds(payload), 1u);
    EXPECT_EQ(std::memcmp(payload, "keep me whole", 13), 0);

    BlockingPoster next(bus, MakeEvent(kAnswerer, EVENT_CLASS_0, 0, "", kHandle), "next");
    EXPECT_FALSE(next.ReturnsWithin(kBlocked));
    EXPECT_EQ(Release(CORE_ID, payload), POST_OK);
    ASSERT_TRUE(next.ReturnsWithin(std::chrono::seconds(10)));
    EXPECT_EQ(bus.core().bus.Holds().CountHolds(payload), 0u);
}
