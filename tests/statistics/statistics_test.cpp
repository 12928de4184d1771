// The figures a plugin reads, against traffic of known size and count: the
// reader fixture finds the function in this test program (linked to export
// it, as the executable is) and reads the real core's figures.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "statistics_reading.h"
#include "support/core_harness.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kKeeperId = 0xC001u;
constexpr uint32_t kPlainId = 0xC002u;
constexpr uint32_t kAnswererId = 0xC003u;
constexpr uint64_t kLimit = uint64_t{1} << 20;

class Statistics : public testing::Test {
protected:
    void SetUp() override {
        reader = std::make_unique<StatisticsReader>(bus.folder().Install("statistics_reader", "reader.so"));
    }
    void TearDown() override {
        gate.Open();
        bus.Stop();
    }

    ReadStatisticsFunction Function() {
        ReadStatisticsFunction read = reader->Function();
        EXPECT_NE(read, nullptr) << "the reader did not find the statistics";
        return read;
    }
    // Every accepted event has gone through the delivery thread.
    bool AllDelivered(ReadStatisticsFunction read) {
        return WaitUntil([&] {
            const Reading now = ReadAll(read);
            return now.result >= 0 && now.core.QueueLength == 0 && now.core.QueueBytes == 0 &&
                   now.core.EventsDelivered == now.core.EventsPosted;
        });
    }

    Gate gate;  // outlives the core, whose calls may wait at it
    CoreHarness bus;
    std::unique_ptr<StatisticsReader> reader;
};

}  // namespace

TEST_F(Statistics, CountsFollowEventsRequestsCancelsHoldsAndReleases) {
    ProbeControl& keeper = bus.AddProbe("k.so", kKeeperId);
    keeper.onWrite = [](const WriteRequest&) -> uint32_t { return 1; };
    bus.AddProbe("p.so", kPlainId);
    ProbeControl& answerer = bus.AddProbe("a.so", kAnswererId);
    answerer.info.TakesEvents = 0;
    answerer.info.TakesRequests = 1;
    bus.core().bus.SetLimits({kLimit, "test"});
    bus.Start();
    ASSERT_TRUE(bus.Fence());
    const ReadStatisticsFunction read = Function();
    ASSERT_NE(read, nullptr);

    // Ten events of 100 bytes to the keeper and the plain probe; two
    // without payload that the reader (class 7) gets too.
    std::vector<std::string> payloads;
    for (int i = 0; i < 10; ++i) payloads.push_back(std::string(99, 'a' + i) + "\n");
    for (const std::string& payload : payloads)
        ASSERT_EQ(bus.Post(MakeEvent(kPlainId, EVENT_CLASS_0, 0x100, payload)), POST_OK);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(bus.Post(MakeRecord(kPlainId, EVENT_CLASS_7, 7)), POST_OK);
    // Five requests on two handles, each to the answerer alone; an answer
    // on the first handle, which the keeper keeps.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(bus.Post(MakeRequest(0x10, EVENT_CLASS_1, 0)), POST_OK);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(bus.Post(MakeRequest(0x11, EVENT_CLASS_1, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeEvent(kAnswererId, EVENT_CLASS_0, 0x200, "answer.", 0x10)), POST_OK);
    // Cancels: one handle twice, and one nobody requested.
    ASSERT_EQ(bus.Post(MakeCancel(0x11)), POST_OK);
    ASSERT_EQ(bus.Post(MakeCancel(0x11)), POST_OK);
    ASSERT_EQ(bus.Post(MakeCancel(0x99)), POST_OK);
    // Dropped: answers for a cancelled handle and for one never requested.
    ASSERT_EQ(bus.Post(MakeEvent(kAnswererId, EVENT_CLASS_0, 0x200, "late", 0x11)), POST_DROPPED);
    ASSERT_EQ(bus.Post(MakeEvent(kAnswererId, EVENT_CLASS_0, 0x200, "stray", 0x55)), POST_DROPPED);
    // Refused: larger than the whole queue limit.
    const std::string huge(2 * kLimit, 'h');
    ASSERT_EQ(bus.Post(MakeEvent(kPlainId, EVENT_CLASS_0, 0x100, huge)), POST_NO_MEMORY);
    ASSERT_TRUE(bus.Fence());
    ASSERT_TRUE(WaitUntil([&] { return answerer.CallsOf(ENTRY_KIND_READ).size() == 6; }));
    ASSERT_TRUE(AllDelivered(read));

    Reading before = ReadAll(read);
    ASSERT_EQ(before.result, 4);
    EXPECT_EQ(before.core.PluginCount, 4u);
    // The status document, two fences, ten, two and the answer.
    EXPECT_EQ(before.core.EventsPosted, 16u);
    EXPECT_EQ(before.core.EventsDelivered, 16u);
    EXPECT_EQ(before.core.DeliveryPasses, 16u);
    // Document and fences: IOCTL to the three probes (the reader has no
    // IOCTL); 20 + 6 Writes of the events, 2 of the answer.
    EXPECT_EQ(before.core.DeliveryCalls, 3u + 6u + 20u + 6u + 2u);
    EXPECT_EQ(before.core.RequestsPosted, 5u);
    EXPECT_EQ(before.core.RequestsFannedOut, 5u);
    EXPECT_EQ(before.core.CancelsPosted, 3u);
    EXPECT_EQ(before.core.HandlesCancelled, 1u);
    EXPECT_EQ(before.core.HandlesUsed, 2u);
    EXPECT_EQ(before.core.PostsDropped, 2u);
    EXPECT_EQ(before.core.PostsRefused, 1u);
    EXPECT_EQ(before.core.ReleasesPosted, 0u);
    EXPECT_EQ(before.core.HoldCount, 11u);
    EXPECT_EQ(before.core.HeldBytes, 10u * 100u + 7u);
    EXPECT_EQ(before.core.HandlesInFlight, 1u);
    EXPECT_EQ(before.core.QueueLength, 0u);
    EXPECT_EQ(before.core.QueueBytes, 0u);
    EXPECT_EQ(before.core.QueueLimitBytes, kLimit);

    struct Expected {
        uint32_t id;
        const char* file;
        uint64_t writes, ioctls, reads;
    };
    for (const Expected& e : {Expected{kKeeperId, "k.so", 13, 3, 0}, Expected{kPlainId, "p.so", 13, 3, 0},
                              Expected{kAnswererId, "a.so", 0, 3, 6}, Expected{kReaderId, "reader.so", 2, 0, 0}}) {
        SCOPED_TRACE(e.file);
        const PluginStatistics& plugin = before.Of(e.id);
        EXPECT_STREQ(plugin.File, e.file);
        EXPECT_EQ(plugin.Calls[ENTRY_KIND_LOAD], 1u);
        EXPECT_EQ(plugin.Calls[ENTRY_KIND_OPEN], 1u);
        EXPECT_EQ(plugin.Calls[ENTRY_KIND_WRITE], e.writes);
        EXPECT_EQ(plugin.Calls[ENTRY_KIND_IOCTL], e.ioctls);
        EXPECT_EQ(plugin.Calls[ENTRY_KIND_READ], e.reads);
        EXPECT_EQ(plugin.Calls[ENTRY_KIND_SEEK], 0u);
        EXPECT_EQ(plugin.Calls[ENTRY_KIND_CLOSE], 0u);
        EXPECT_EQ(plugin.Calls[ENTRY_KIND_UNLOAD], 0u);
        EXPECT_EQ(plugin.Opened, 1u);
        EXPECT_EQ(plugin.CallsRunning, 0u);
        if (e.writes + e.ioctls > 0) {
            EXPECT_GT(plugin.DeliveryNanos, 0u);
        }
    }

    // The keeper gives back four events and the answer: the answer's
    // handle is no longer in flight.
    std::vector<void*> kept;
    for (const ProbeCall& call : keeper.CallsOf(ENTRY_KIND_WRITE))
        if (call.length == 100 || call.handle == 0x10) kept.push_back(call.data);
    ASSERT_EQ(kept.size(), 11u);
    for (size_t i = 6; i < kept.size(); ++i) ASSERT_EQ(bus.Post(MakeRelease(kKeeperId, kept[i])), POST_OK);
    const Reading after = ReadAll(read);
    EXPECT_EQ(after.core.ReleasesPosted, 5u);
    EXPECT_EQ(after.core.HoldCount, 6u);
    EXPECT_EQ(after.core.HeldBytes, 600u);
    EXPECT_EQ(after.core.HandlesInFlight, 0u);
    EXPECT_GE(after.core.UptimeMillis, before.core.UptimeMillis);
}

TEST_F(Statistics, QueueHighWaterAndSlowestCallBehindASlowReceiver) {
    ProbeControl& slow = bus.AddProbe("slow.so", kPlainId);
    slow.onWrite = [&](const WriteRequest& request) -> uint32_t {
        if (request.Length == 5) gate.WaitHere();  // "first"
        return 0;
    };
    bus.Start();
    ASSERT_TRUE(bus.Fence());
    const ReadStatisticsFunction read = Function();
    ASSERT_NE(read, nullptr);
    // Nothing left over: what counts against the limit below is known.
    ASSERT_TRUE(AllDelivered(read));

    ASSERT_EQ(bus.Post(MakeEvent(kPlainId, EVENT_CLASS_0, 1, "first")), POST_OK);
    ASSERT_TRUE(gate.Arrived(1));
    const auto heldSince = std::chrono::steady_clock::now();
    constexpr uint64_t kBehind = 50;
    const std::string payload(100, 'q');
    for (uint64_t i = 0; i < kBehind; ++i) ASSERT_EQ(bus.Post(MakeEvent(kPlainId, EVENT_CLASS_0, 1, payload)), POST_OK);

    const Reading held = ReadAll(read);
    EXPECT_EQ(held.core.QueueLength, kBehind);
    EXPECT_EQ(held.core.QueueHighWater, kBehind);
    // The queued records and the one in delivery count against the limit.
    const uint64_t cost = sizeof(EventRecord) + payload.size();
    EXPECT_GE(held.core.QueueBytes, kBehind * cost);
    EXPECT_LE(held.core.QueueBytes, (kBehind + 1) * cost);
    EXPECT_EQ(held.core.EventsPosted - held.core.EventsDelivered, kBehind + 1);
    EXPECT_EQ(held.core.DeliveryPasses - held.core.EventsDelivered, 1u);

    // The receiver is let go no sooner than 50 ms after it began to wait.
    std::this_thread::sleep_until(heldSince + std::chrono::milliseconds(50));
    gate.Open();
    ASSERT_TRUE(AllDelivered(read));
    const Reading drained = ReadAll(read);
    EXPECT_EQ(drained.core.QueueLength, 0u);
    EXPECT_EQ(drained.core.QueueHighWater, kBehind);  // a high-water mark never goes back

    const PluginStatistics& plugin = drained.Of(kPlainId);
    constexpr uint64_t kHeldNanos = 50'000'000;
    EXPECT_GE(plugin.DeliveryNanos, kHeldNanos);
    // The slow call ended in this period or, across a boundary, the one
    // before; a core younger than one period has nothing further back.
    EXPECT_GE(std::max(plugin.SlowestNanos[0], plugin.SlowestNanos[1]), kHeldNanos);
    for (uint64_t slowest : plugin.SlowestNanos) EXPECT_LE(slowest, plugin.DeliveryNanos);
    if (drained.core.UptimeMillis < PLUGIN_STATISTICS_PERIOD_MILLIS) {
        for (int back = 2; back < PLUGIN_STATISTICS_PERIODS; ++back) EXPECT_EQ(plugin.SlowestNanos[back], 0u);
    }
    // The reader's own calls are quick.
    EXPECT_LT(drained.Of(kReaderId).DeliveryNanos, plugin.DeliveryNanos);
}

// The delivery thread's waits for records never count to the next call: a
// quick receiver after a second of quiet has spent no second in its calls.
TEST_F(Statistics, AWaitForRecordsCountsToNoCall) {
    bus.AddProbe("quick.so", kPlainId);
    bus.Start();
    const ReadStatisticsFunction read = Function();
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(AllDelivered(read));
    const uint64_t before = ReadAll(read).Of(kPlainId).DeliveryNanos;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(bus.Post(MakeEvent(kPlainId, EVENT_CLASS_0, 1, "after a quiet second")), POST_OK);
    ASSERT_TRUE(AllDelivered(read));
    const uint64_t spent = ReadAll(read).Of(kPlainId).DeliveryNanos - before;
    EXPECT_GT(spent, 0u);
    EXPECT_LT(spent, 500'000'000u) << "the quiet second was counted to the call";
}

TEST_F(Statistics, CallsRunningCountsReadAndAfterLoadCallsWhileTheyBlock) {
    ProbeControl& answerer = bus.AddProbe("a.so", kAnswererId);
    answerer.info.TakesEvents = 0;
    answerer.info.TakesRequests = 1;
    answerer.info.RunsIoctlThread = 1;
    answerer.onRead = [&](const ReadRequest& request) {
        if (request.Handle != 0) gate.WaitHere();
    };
    answerer.onIoctl = [&](const IoctlRequest& request) -> uint32_t {
        if (request.Operation == IOCTL_AFTER_LOAD) gate.WaitHere();
        return 0;
    };
    bus.Start();
    const ReadStatisticsFunction read = Function();
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return answerer.CallsOf(ENTRY_KIND_READ).size() == 1; }));  // the initial call
    ASSERT_EQ(bus.Post(MakeRequest(0x20, EVENT_CLASS_1, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeRequest(0x21, EVENT_CLASS_1, 0)), POST_OK);
    ASSERT_TRUE(gate.Arrived(3));  // IOCTL 1 and both Reads

    const Reading blocked = ReadAll(read);
    const PluginStatistics& plugin = blocked.Of(kAnswererId);
    EXPECT_EQ(plugin.CallsRunning, 3u);
    EXPECT_EQ(plugin.Calls[ENTRY_KIND_READ], 3u);
    EXPECT_GE(plugin.Calls[ENTRY_KIND_IOCTL], 1u);  // operation 1, and the status document
    EXPECT_EQ(blocked.Of(kReaderId).CallsRunning, 0u);

    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(read).Of(kAnswererId).CallsRunning == 0; }));
}

TEST_F(Statistics, LoadAndOpenAsTheyWent) {
    ProbeControl& late = bus.AddProbe("late.so", kPlainId);
    late.loadDelayMs = 20;
    late.openDelayMs = 30;
    late.openReturn = 7;
    bus.Start();
    const ReadStatisticsFunction read = Function();
    ASSERT_NE(read, nullptr);
    const Reading reading = ReadAll(read);
    const PluginStatistics& plugin = reading.Of(kPlainId);
    EXPECT_EQ(plugin.Opened, 1u);
    EXPECT_EQ(plugin.OpenCode, 7);
    EXPECT_GE(plugin.LoadMillis, 20u);
    EXPECT_GE(plugin.OpenMillis, 30u);
    EXPECT_STREQ(plugin.File, "late.so");
    EXPECT_EQ(reading.Of(kReaderId).OpenCode, 0);
}

// From inside Load, Open and Close the function answers; with no Core, with
// one not started and with one stopped it answers -1 and fills nothing.
TEST_F(Statistics, ReadableFromLoadToCloseAndMinusOneWithoutARunningCore) {
    const auto direct = reinterpret_cast<ReadStatisticsFunction>(dlsym(RTLD_DEFAULT, ZIZUVAVIZAV_STATISTICS_SYMBOL));
    ASSERT_NE(direct, nullptr) << "this program exports the function as the executable does";
    CoreStatistics core = PresetCore();
    EXPECT_EQ(direct(&core, nullptr, 0), -1) << "no Core";
    bus.AddProbe("p.so", kPlainId);
    bus.core();
    EXPECT_EQ(direct(&core, nullptr, 0), -1) << "a Core not started";
    bus.Start();
    const ReadStatisticsFunction read = Function();
    ASSERT_EQ(read, direct);
    bus.Stop();

    CoreStatistics seen;
    EXPECT_EQ(reader->ReadingIn(StatisticsReader::kLoad, seen), 0);
    EXPECT_EQ(reader->ReadingIn(StatisticsReader::kOpen, seen), 0);
    EXPECT_EQ(seen.PluginCount, 2u);
    EXPECT_EQ(reader->ReadingIn(StatisticsReader::kClose, seen), 0);
    EXPECT_EQ(seen.PluginCount, 2u);
    EXPECT_GE(seen.EventsPosted, 1u);

    EXPECT_EQ(direct(&core, nullptr, 0), -1) << "a stopped Core";
    EXPECT_EQ(core.PluginCount, 0u);
    bus.Start();
    EXPECT_EQ(direct(&core, nullptr, 0), 0) << "started again";
    EXPECT_EQ(core.PluginCount, 2u);
}
