// The scheduler inside a real Core: its initial Read calls and its watch of
// a wall clock that the test moves at will.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bus/scheduler.h"
#include "host/core.h"
#include "support/plugin_folder.h"
#include "support/probe_handle.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

// The clock behind the scheduler. Every reading is counted, after the
// value is taken, so a test that has seen the count pass n + 1 knows that a
// change it made when the count was n has been read.
std::atomic<time_t> clockNow{0};
std::atomic<time_t> clockStepPerReading{0};
std::atomic<int> clockReadings{0};

time_t TestClock() {
    const time_t now = clockNow.fetch_add(clockStepPerReading.load());
    clockReadings.fetch_add(1);
    return now;
}

constexpr uint32_t kSubscriberId = 0x5C6E0001u;
constexpr uint32_t kBystanderId = 0x5C6E0002u;

void SubscribeToTimeChanges(PluginInfo& info, uint32_t id) {
    info.ID = id;
    info.TakesEvents = 1;
    info.SubscriptionMasks[6] = 0x02000002u;
}

class SchedulerTest : public testing::Test {
protected:
    SchedulerTest() {
        clockNow = 1'700'000'000;
        clockStepPerReading = 0;
        clockReadings = 0;
        SubscribeToTimeChanges(subscriber->info, kSubscriberId);
    }
    ~SchedulerTest() override { core.Stop(); }

    void StartCore() {
        core.bus.SetWallClock(&TestClock);
        ASSERT_TRUE(core.Start());
    }

    // True once the scheduler has read the clock count times in all.
    static bool AwaitReadings(int count) {
        return WaitUntil([count] { return clockReadings.load() >= count; });
    }

    // Jumps the clock between two passes, once the first pass is behind.
    void JumpClockAfterFirstPass(time_t seconds) {
        ASSERT_TRUE(AwaitReadings(2));
        const int seen = clockReadings.load();
        clockNow += seconds;
        // Two more readings: the jump has been seen; three further passes
        // would tell of any notice beyond the first.
        ASSERT_TRUE(AwaitReadings(seen + 5));
    }

    PluginRecord* RecordOf(uint32_t id) {
        for (PluginRecord& plugin : core.plugins.Records())
            if (plugin.library && plugin.info.ID == id) return &plugin;
        return nullptr;
    }

    PluginFolder folder;
    ProbeHandle subscriber{folder.Install("probe", "subscriber.so")};
    Core core{folder.executable()};
};

std::vector<std::string> NoticeTexts(ProbeControl& probe) {
    std::vector<std::string> texts;
    for (const ProbeCall& call : probe.CallsOf(ENTRY_KIND_WRITE)) texts.push_back(AsText(call.payload));
    return texts;
}

struct JumpCase {
    const char* name;
    time_t jump;
    std::vector<std::string> notices;
};

void PrintTo(const JumpCase& jump, std::ostream* out) { *out << jump.name; }

class ClockJumpTest : public SchedulerTest, public testing::WithParamInterface<JumpCase> {};

TEST_P(ClockJumpTest, ReportsJumpsOfTwoSecondsOrMoreOnce) {
    StartCore();
    JumpClockAfterFirstPass(GetParam().jump);
    // Stop ends the scheduler before the delivery thread's last pass, so
    // every notice posted has reached the subscriber by now.
    core.Stop();
    EXPECT_EQ(NoticeTexts(*subscriber), GetParam().notices);
}

INSTANTIATE_TEST_SUITE_P(Jumps, ClockJumpTest,
                         testing::Values(JumpCase{"FiveMinutesForward", 300, {"system time changed by 300 seconds"}},
                                         JumpCase{"FiveMinutesBack", -300, {"system time changed by -300 seconds"}},
                                         JumpCase{"TwoSecondsForward", 2, {"system time changed by 2 seconds"}},
                                         JumpCase{"TwoSecondsBack", -2, {"system time changed by -2 seconds"}},
                                         JumpCase{"OneSecondForward", 1, {}}, JumpCase{"OneSecondBack", -1, {}}),
                         [](const testing::TestParamInfo<JumpCase>& info) { return std::string(info.param.name); });

TEST_F(SchedulerTest, NoticeIsAClassSixEventFromTheCoreWithTheBareText) {
    StartCore();
    JumpClockAfterFirstPass(-300);
    core.Stop();
    const std::vector<ProbeCall> writes = subscriber->CallsOf(ENTRY_KIND_WRITE);
    ASSERT_EQ(writes.size(), 1u);
    const std::string text = "system time changed by -300 seconds";
    EXPECT_EQ(writes[0].source, CORE_ID);
    EXPECT_EQ(writes[0].flags, EVENT_CLASS_6);
    EXPECT_EQ(writes[0].address, 0x1000002u);
    EXPECT_EQ(writes[0].handle, 0u);
    EXPECT_EQ(writes[0].length, text.size()) << "no terminating zero is counted";
    EXPECT_EQ(AsText(writes[0].payload), text);
}

TEST_F(SchedulerTest, FirstPassAndNormalRunningPostNothing) {
    // The first reading is compared with nothing, not with 0; after it the
    // clock moves by a second at every pass, faster than it ever does.
    clockStepPerReading = 1;
    StartCore();
    ASSERT_TRUE(AwaitReadings(20));
    core.Stop();
    EXPECT_EQ(NoticeTexts(*subscriber), std::vector<std::string>{});
}

TEST_F(SchedulerTest, InitialReadGoesOnlyToPluginsThatTakeRequests) {
    ProbeHandle bystander(folder.Install("probe", "bystander.so"));
    subscriber->info.TakesRequests = 1;
    bystander->info.ID = kBystanderId;
    StartCore();
    // The scheduler starts its Read calls before it first reads the clock.
    ASSERT_TRUE(AwaitReadings(1));
    ASSERT_NE(RecordOf(kSubscriberId), nullptr);
    ASSERT_NE(RecordOf(kBystanderId), nullptr);
    EXPECT_NE(RecordOf(kSubscriberId)->readThread, nullptr);
    EXPECT_EQ(RecordOf(kBystanderId)->readThread, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !subscriber->CallsOf(ENTRY_KIND_READ).empty(); }));
    // Several passes later there is still only the one.
    ASSERT_TRUE(AwaitReadings(clockReadings.load() + 3));
    core.Stop();

    const std::vector<ProbeCall> reads = subscriber->CallsOf(ENTRY_KIND_READ);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(bystander->CallsOf(ENTRY_KIND_READ).empty());
    EXPECT_NE(reads[0].thread, std::this_thread::get_id());

    ReadRequest request;
    ASSERT_EQ(reads[0].request.size(), sizeof request);
    std::memcpy(&request, reads[0].request.data(), sizeof request);
    EXPECT_EQ(request.Size, sizeof(ReadRequest));
    EXPECT_EQ(request.Version, 1u);
    EXPECT_EQ(request.Param, 0u);
    EXPECT_EQ(request.Flag, 1u);
    EXPECT_EQ(request.Length, 0u);
    EXPECT_EQ(request.Data, nullptr);
    EXPECT_EQ(request.Handle, 0u);
    ReadResult result;
    ASSERT_EQ(reads[0].result.size(), sizeof result);
    std::memcpy(&result, reads[0].result.data(), sizeof result);
    EXPECT_EQ(result.Size, sizeof(ReadResult));
    EXPECT_EQ(result.Version, 1u);
}

TEST_F(SchedulerTest, StopWhileTheSchedulerSleepsEndsIt) {
    StartCore();
    ASSERT_TRUE(AwaitReadings(2));
    core.Stop();
    EXPECT_FALSE(core.bus.SchedulerRunning());
    // Gone, not merely parted from the core: no pass reads the clock again.
    const int readingsAtStop = clockReadings.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kSchedulerTickMs));
    EXPECT_EQ(clockReadings.load(), readingsAtStop);
}

}  // namespace
