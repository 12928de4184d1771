// Who receives what, with which blocks, and in which order.
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "bus/delivery.h"
#include "host/plugin_loader.h"
#include "received.h"
#include "support/core_harness.h"

using namespace zv;

namespace {

// Posts records to probe plugins with different masks and flags, then reads back which calls each
// one got and with what bytes. The payload text is the key by which a record is found again, so
// texts within a test must differ. Delivery runs on another thread: the fixture's tests put a
// Fence between posting and looking, and the last test, which takes the core through its start and
// stop by hand, relies on the stop instead. Hooks and settings are in place before the bus starts.
constexpr uint32_t kSourceId = 1;

// S: the source, listening on class 1 only. M: every mask open. N: every
// mask zero. Z: masks open but takes no events (all byte flags zero).
class Delivery : public testing::Test {
protected:
    void SetUp() override {
        source = &bus.AddProbe("s.so", kSourceId);
        // Cleared first, then class 1 alone is opened. The probes m.so and z.so keep the masks
        // AddProbe gave them.
        std::memset(source->info.SubscriptionMasks, 0, sizeof source->info.SubscriptionMasks);
        source->info.SubscriptionMasks[1] = 0xFFFFFFFFu;
        open = &bus.AddProbe("m.so", 2);
        closed = &bus.AddProbe("n.so", 3);
        std::memset(closed->info.SubscriptionMasks, 0, sizeof closed->info.SubscriptionMasks);
        deaf = &bus.AddProbe("z.so", 4);
        deaf->info.TakesEvents = 0;
    }
    CoreHarness bus;
    ProbeControl *source = nullptr, *open = nullptr, *closed = nullptr, *deaf = nullptr;
};

}  // namespace

TEST_F(Delivery, EachPluginGetsTheCallTheFlagsAndMasksChoose) {
    constexpr Got W = Got::Write, O2 = Got::Notify2, O3 = Got::Notify3, none = Got::Nothing;
    struct Case {
        const char* what;
        uint32_t source, flags, address;
        Got s, m, n, z;
    };
    // Broadcast flags are looked at before classes: with a notify flag set, masks play no part and
    // even the plugin that takes no events is called. Notify others leaves out the plugin whose id
    // is the record's source, so a record from CORE_ID reaches all four. With both flags the
    // source gets Notify3 and the rest Notify2. Without them, a zero mask lets address 0 through
    // but not address 5, which is why the source gets class 1 at address 5 and not class 0.
    const Case cases[] = {
        {"notify others from a plugin", kSourceId, EVENT_NOTIFY_OTHERS, 5, none, O2, O2, O2},
        {"notify others from the core", CORE_ID, EVENT_NOTIFY_OTHERS, 5, O2, O2, O2, O2},
        {"notify all", kSourceId, EVENT_NOTIFY_ALL, 5, O3, O3, O3, O3},
        {"notify others and all", kSourceId, EVENT_NOTIFY_OTHERS | EVENT_NOTIFY_ALL, 5, O3, O2, O2, O2},
        {"a match still gets the broadcast only", kSourceId, EVENT_NOTIFY_OTHERS | EVENT_CLASS_0, 5, none, O2, O2, O2},
        {"address 0 matches a zero mask", kSourceId, EVENT_CLASS_0, 0, W, W, W, none},
        {"class 0 at address 5", kSourceId, EVENT_CLASS_0, 5, none, W, none, none},
        {"a plugin's own event by its masks", kSourceId, EVENT_CLASS_1, 5, W, W, none, none},
        {"class 8", kSourceId, EVENT_CLASS_8, 5, none, W, none, none},
        {"the cancel bit plays no part", kSourceId, EVENT_CANCEL | EVENT_CLASS_0, 5, none, W, none, none},
        {"no class bit", kSourceId, 0, 0, none, none, none, none},
    };
    bus.Start();
    // All cases are queued before the one Fence, so they also show that neighbouring records don't
    // affect each other's routing.
    for (const Case& c : cases) ASSERT_EQ(bus.Post(MakeEvent(c.source, c.flags, c.address, c.what)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    for (const Case& c : cases) {
        EXPECT_EQ(Name(Received(*source, c.what)), Name(c.s)) << c.what << ": source";
        EXPECT_EQ(Name(Received(*open, c.what)), Name(c.m)) << c.what << ": open masks";
        EXPECT_EQ(Name(Received(*closed, c.what)), Name(c.n)) << c.what << ": zero masks";
        EXPECT_EQ(Name(Received(*deaf, c.what)), Name(c.z)) << c.what << ": takes no events";
    }
}

TEST_F(Delivery, BlocksAreZeroFilledAndWriteCarriesTheRecordFromLengthOn) {
    bus.Start();
    EventRecord posted = MakeEvent(kSourceId, EVENT_CLASS_0, 0x12345678u, "write me", 77);
    for (size_t i = 0; i < sizeof posted.Body; ++i) posted.Body[i] = static_cast<uint8_t>(i * 7 + 1);
    EventRecord broadcast = MakeEvent(kSourceId, EVENT_NOTIFY_OTHERS, 9, "broadcast me");
    ASSERT_EQ(bus.Post(MakeRequest(77, 0, 0)), POST_OK);  // registers the handle
    ASSERT_EQ(bus.Post(posted), POST_OK);
    ASSERT_EQ(bus.Post(broadcast), POST_OK);
    ASSERT_TRUE(bus.Fence());

    const auto writes = CallsCarrying(*open, "write me");
    ASSERT_EQ(writes.size(), 1u);
    const ProbeCall& write = writes[0];
    // The record as the bus queued it, with its payload copy, from Length on.
    EventRecord queued = posted;
    // The address of the payload copy is known only from the call; everything else from Length on
    // must arrive as posted.
    queued.Data = write.data;
    WriteRequest expected;
    std::memset(&expected, 0, sizeof expected);
    expected.Size = sizeof expected;
    expected.Version = 1;
    ASSERT_EQ(write.request.size(), sizeof expected);
    // Two comparisons cover the whole block: the head before Length holds the block's own size and
    // version, the rest is the record's bytes.
    EXPECT_EQ(0, std::memcmp(write.request.data(), &expected, offsetof(WriteRequest, Length)));
    EXPECT_EQ(0, std::memcmp(write.request.data() + offsetof(WriteRequest, Length),
                             reinterpret_cast<const uint8_t*>(&queued) + offsetof(EventRecord, Length),
                             sizeof(EventRecord) - offsetof(EventRecord, Length)));
    WriteResult writeResult;
    std::memset(&writeResult, 0, sizeof writeResult);
    // Written as a number, here and for the notice's result blocks, so that a change of the
    // struct's size fails the test instead of moving the expectation along.
    writeResult.Size = 24;
    writeResult.Version = 1;
    EXPECT_EQ(0, std::memcmp(write.result.data(), &writeResult, sizeof writeResult));

    const auto notices = CallsCarrying(*open, "broadcast me");
    ASSERT_EQ(notices.size(), 1u);
    IoctlRequest request;
    std::memset(&request, 0, sizeof request);
    request.Size = sizeof request;
    request.Version = 1;
    request.Operation = 2;
    // The data block nested in the request carries a size and version of its own. Its Length of 12
    // is the text "broadcast me" without a terminating zero.
    request.IoctlData.Size = sizeof request.IoctlData;
    request.IoctlData.Version = 1;
    request.IoctlData.Length = 12;
    request.IoctlData.Data = notices[0].data;
    IoctlResult result;
    std::memset(&result, 0, sizeof result);
    result.Size = 28;
    result.Version = 1;
    // The result goes out with the operation already filled in and its data block empty but for
    // size and version.
    result.Operation = 2;
    result.IoctlData.Size = 8;
    result.IoctlData.Version = 1;
    EXPECT_EQ(0, std::memcmp(notices[0].request.data(), &request, sizeof request));
    EXPECT_EQ(0, std::memcmp(notices[0].result.data(), &result, sizeof result));
    // One shared copy for every receiver of the pass.
    EXPECT_EQ(CallsCarrying(*closed, "broadcast me").at(0).data, notices[0].data);
}

TEST_F(Delivery, AnEventPostedInsideWriteFollowsTheCurrentOneInTheSameDrain) {
    std::mutex lock;
    std::vector<std::string> order;  // "<plugin>:<payload>" in call order
    auto log = [&](const char* who, const WriteRequest& request) {
        std::lock_guard<std::mutex> hold(lock);
        // Length bounds the text, as the payload's count includes no terminator.
        order.push_back(std::string(who) + ":" + std::string(static_cast<const char*>(request.Data), request.Length));
    };
    open->onWrite = [&](const WriteRequest& request) -> uint32_t {
        log("m", request);
        // Reacts to "first" alone; answering "second" as well would post records without end.
        // Class 0 at address 0 passes even zero masks, so the source, open and closed probes all
        // get both records.
        if (std::string(static_cast<const char*>(request.Data), request.Length) == "first") {
            EXPECT_EQ(open->Post(MakeEvent(2, EVENT_CLASS_0, 0, "second")), POST_OK);
        }
        return 0;
    };
    closed->onWrite = [&](const WriteRequest& request) -> uint32_t {
        log("n", request);
        return 0;
    };
    source->onWrite = [&](const WriteRequest& request) -> uint32_t {
        log("s", request);
        return 0;
    };
    bus.Start();
    ASSERT_EQ(bus.Post(MakeEvent(kSourceId, EVENT_CLASS_0, 0, "first")), POST_OK);
    ASSERT_TRUE(bus.Fence());
    // The loop below reads order without taking the lock, which relies on no hook running after
    // this.
    bus.Stop();

    // Every receiver got "first" before anyone got "second".
    std::vector<std::string> firsts, seconds;
    bool secondSeen = false;
    for (const std::string& entry : order) {
        // An entry such as "m:first" splits into its first letter, the plugin, and the rest from
        // the colon on.
        const bool isFirst = entry.substr(1) == ":first";
        const bool isSecond = entry.substr(1) == ":second";
        if (!isFirst && !isSecond) continue;  // other traffic, e.g. a clock notice
        if (isSecond) secondSeen = true;
        if (!isSecond) {
            EXPECT_FALSE(secondSeen) << entry;
        }
        (isSecond ? seconds : firsts).push_back(entry.substr(0, 1));
    }
    // The order of plugins within one pass isn't part of the check. Sorting leaves just who got
    // the record, and a repeated delivery would show as an extra letter.
    std::sort(firsts.begin(), firsts.end());
    std::sort(seconds.begin(), seconds.end());
    EXPECT_EQ(firsts, (std::vector<std::string>{"m", "n", "s"}));
    EXPECT_EQ(seconds, (std::vector<std::string>{"m", "n", "s"}));
}

// The stop can come before the delivery thread has had a single pass: what
// was queued by then is still delivered.
TEST(DeliveryThread, RecordQueuedBeforeTheStopIsDeliveredEvenIfTheStopComesFirst) {
    CoreHarness bus;
    ProbeControl& receiver = bus.AddProbe("receiver.so", 1);
    Core& core = bus.core();
    // The steps are taken one by one because the record has to be queued while no event thread
    // exists yet. Open comes before the post, since a queue that isn't open refuses records.
    core.bus.Open();
    ASSERT_TRUE(LoadPlugins(core));
    core.plugins.Freeze();
    // Source 7 is no loaded plugin's id, and address 0 matches whatever the mask.
    ASSERT_EQ(bus.Post(MakeEvent(7, EVENT_CLASS_0, 0, "queued before the stop")), POST_OK);

    core.bus.StartEventThread();
    // Received is asked right after this with no Fence, so the stop may return only when the
    // queued record has been delivered.
    core.bus.StopEventThread();
    EXPECT_EQ(Received(receiver, "queued before the stop"), Got::Write);
    core.plugins.Retire();
    core.bus.Close();
    core.Stop();
}
