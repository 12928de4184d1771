// The heartbeat example: a thread of its own that beats, asks, and stops
// in Close, even while a request of its own waits for its handle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "examples/bundled_plugin.h"
#include "host/core.h"
#include "support/probe_handle.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

using Clock = std::chrono::steady_clock;

class HeartbeatTest : public testing::Test {
protected:
    HeartbeatTest() : probe(folder.Install("probe", "probe.so")) {
        InstallBundled(folder, "heartbeat.so");
        probe->info.ID = kProbeId;
        probe->info.TakesEvents = 1;
        probe->info.TakesRequests = 1;
        probe->info.SubscriptionMasks[0] = EXAMPLE_EVENTS(TOPIC_BEAT | TOPIC_ECHO_ANSWER);
        probe->info.SubscriptionMasks[1] = EXAMPLE_REQUESTS(TOPIC_ECHO_REQUEST);
    }

    std::vector<ProbeCall> Beats() {
        std::vector<ProbeCall> beats;
        for (ProbeCall& call : probe->CallsOf(ENTRY_KIND_WRITE))
            if (call.source == HEARTBEAT_ID) beats.push_back(call);
        return beats;
    }

    std::vector<ProbeCall> Requests() {
        std::vector<ProbeCall> requests;
        for (ProbeCall& call : probe->CallsOf(ENTRY_KIND_READ))
            if (call.handle != 0) requests.push_back(call);
        return requests;
    }

    PluginFolder folder;
    ProbeHandle probe;
};

}  // namespace

TEST_F(HeartbeatTest, BeatsEverySecondAndAsksEveryThirdBeat) {
    std::atomic<Clock::rep> firstBeatAt{0}, thirdBeatAt{0};
    probe->onWrite = [&](const WriteRequest& event) -> uint32_t {
        const std::string text(static_cast<const char*>(event.Data), event.Length);
        const Clock::rep now = Clock::now().time_since_epoch().count();
        if (text == "beat 1") firstBeatAt = now;
        if (text == "beat 3") thirdBeatAt = now;
        return 0;
    };
    Core core(folder.executable());
    core.Start();
    const bool asked = WaitUntil([&] { return Beats().size() >= 3 && !Requests().empty(); }, std::chrono::seconds(20));
    core.Stop();

    ASSERT_TRUE(asked);
    const std::vector<ProbeCall> beats = Beats();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(AsText(beats[i].payload), "beat " + std::to_string(i + 1));
        EXPECT_EQ(beats[i].handle, 0u);
        EXPECT_EQ(beats[i].flags, EXAMPLE_EVENT_CLASS);
        EXPECT_EQ(beats[i].address, EXAMPLE_ADDRESS(TOPIC_BEAT));
    }
    const std::vector<ProbeCall> requests = Requests();
    EXPECT_EQ(requests.front().handle, HEARTBEAT_HANDLE);
    EXPECT_EQ(AsText(requests.front().payload), "ping 3");
    // Two periods lie between the first and the third beat; a little
    // slack for the first beat, which waits in the queue until delivery
    // starts.
    EXPECT_GE(Clock::duration(thirdBeatAt - firstBeatAt), std::chrono::milliseconds(1500));
}

// An answer that a receiver keeps and never releases keeps the heartbeat's
// handle in flight, so its next request blocks inside the host callback on
// the beat thread. Close must still stop and join that thread.
TEST_F(HeartbeatTest, CloseReturnsWhileARequestWaitsForAnAnswerNobodyReleases) {
    std::atomic<void*> keptAnswer{nullptr};
    ProbeControl* control = &*probe;
    probe->onRead = [control](const ReadRequest& request) {
        if (request.Handle != HEARTBEAT_HANDLE) return;
        control->Post(
            MakeEvent(kProbeId, EXAMPLE_EVENT_CLASS, EXAMPLE_ADDRESS(TOPIC_ECHO_ANSWER), "kept", request.Handle));
    };
    probe->onWrite = [&](const WriteRequest& event) -> uint32_t {
        if (event.Handle != HEARTBEAT_HANDLE) return 0;
        keptAnswer = event.Data;
        return 1;
    };
    // Given back only after every plugin's Close, while the bus still takes
    // releases, so that nothing leaks.
    probe->onUnload = [&, control] { control->Post(MakeRelease(kProbeId, keptAnswer.load())); };

    Core core(folder.executable());
    core.Start();
    // Beat 6 comes with the second request, which then waits for the kept
    // answer to the first.
    const bool sixthBeat = WaitUntil([&] { return Beats().size() >= 6; }, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The cancellation in Close lets the waiting request fan out, so a Read
    // call may still run once the core has stopped; this test must not end
    // (and unload the probe) under it.
    std::vector<std::shared_ptr<PluginCalls>> calls;
    for (const PluginRecord& plugin : core.plugins.Records()) calls.push_back(plugin.calls);
    core.Stop();  // hangs here if Close cannot stop the beat thread
    for (const auto& plugin : calls) EXPECT_TRUE(WaitUntil([&] { return plugin->running.load() == 0; }));

    ASSERT_TRUE(sixthBeat);
    EXPECT_NE(keptAnswer.load(), nullptr);
}
