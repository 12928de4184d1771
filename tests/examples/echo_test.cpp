// The echo example: answers from Read, keeps the latest beat and releases
// the one before it, and gives back its last hold in Close.
#include <gtest/gtest.h>

#include <set>

#include "examples/bundled_plugin.h"
#include "host/core.h"
#include "support/probe_handle.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

class EchoTest : public testing::Test {
protected:
    EchoTest() : probe(folder.Install("probe", "probe.so")) {
        InstallBundled(folder, "echo.so");
        probe->info.ID = kProbeId;
        probe->info.TakesEvents = 1;
        probe->info.SubscriptionMasks[0] = EXAMPLE_EVENTS(TOPIC_BEAT | TOPIC_ECHO_ANSWER | TOPIC_ECHO_NOTICE);
    }

    std::vector<ProbeCall> WritesFrom(uint32_t source) {
        std::vector<ProbeCall> writes;
        for (ProbeCall& call : probe->CallsOf(ENTRY_KIND_WRITE))
            if (call.source == source) writes.push_back(call);
        return writes;
    }

    EventRecord EchoRequest(uint32_t handle, const std::string& payload) {
        return MakeRequest(handle, EXAMPLE_REQUEST_CLASS, EXAMPLE_ADDRESS(TOPIC_ECHO_REQUEST), payload);
    }

    PluginFolder folder;
    ProbeHandle probe;
};

}  // namespace

TEST_F(EchoTest, AnswersEachRequestWithItsHandleAndPayload) {
    Core core(folder.executable());
    core.Start();
    ASSERT_EQ(probe->Post(EchoRequest(0x51, "first")), POST_OK);
    ASSERT_EQ(probe->Post(EchoRequest(0x52, "second")), POST_OK);
    // Requests on another topic are not the echo's.
    ASSERT_EQ(probe->Post(MakeRequest(0x53, EXAMPLE_REQUEST_CLASS, EXAMPLE_ADDRESS(TOPIC_BEAT), "other")), POST_OK);
    const bool answered = WaitUntil([&] { return WritesFrom(ECHO_ID).size() >= 2; });
    // The same handle again, once its first answer has been delivered.
    ASSERT_EQ(probe->Post(EchoRequest(0x51, "again")), POST_OK);
    const bool answeredAgain = WaitUntil([&] { return WritesFrom(ECHO_ID).size() >= 3; });
    core.Stop();

    ASSERT_TRUE(answered && answeredAgain);
    std::multiset<std::pair<uint32_t, std::string>> answers;
    for (const ProbeCall& write : WritesFrom(ECHO_ID)) {
        EXPECT_EQ(write.flags, EXAMPLE_EVENT_CLASS);
        EXPECT_EQ(write.address, EXAMPLE_ADDRESS(TOPIC_ECHO_ANSWER));
        answers.insert({write.handle, AsText(write.payload)});
    }
    // Nothing for the initial call (handle 0), nothing for 0x53.
    const std::multiset<std::pair<uint32_t, std::string>> expected = {
        {0x51, "first"}, {0x52, "second"}, {0x51, "again"}};
    EXPECT_EQ(answers, expected);
}

TEST_F(EchoTest, KeepsTheLatestBeatAndReleasesTheOneBeforeOnceAndTheLastInClose) {
    auto beat = [&](const std::string& text) {
        return MakeEvent(kProbeId, EXAMPLE_EVENT_CLASS, EXAMPLE_ADDRESS(TOPIC_BEAT), text);
    };
    auto payloadOf = [&](const std::string& text) -> void* {
        for (const ProbeCall& write : WritesFrom(kProbeId))
            if (AsText(write.payload) == text) return write.data;
        return nullptr;
    };
    auto notices = [&] {
        std::vector<std::string> texts;
        for (const ProbeCall& write : WritesFrom(ECHO_ID)) texts.push_back(AsText(write.payload));
        return texts;
    };

    Core core(folder.executable());
    core.Start();
    ASSERT_EQ(probe->Post(beat("beat one")), POST_OK);
    ASSERT_TRUE(WaitUntil([&] { return payloadOf("beat one") != nullptr; }));
    void* first = payloadOf("beat one");
    // The probe answered Keep 0 and the pass is over: the echo's hold is
    // what keeps the payload.
    EXPECT_TRUE(WaitUntil([&] { return core.bus.Holds().CountHolds(first) == 1; }));
    EXPECT_TRUE(notices().empty());

    ASSERT_EQ(probe->Post(beat("beat two")), POST_OK);
    const std::string releaseNotice = "released " + PointerText(first);
    const bool noticed = WaitUntil([&] { return !notices().empty(); });
    void* second = payloadOf("beat two");
    EXPECT_TRUE(WaitUntil([&] { return core.bus.Holds().CountHolds(second) == 1; }));
    // Its address may already serve the notice for a moment.
    const bool firstReleased = WaitUntil([&] { return core.bus.Holds().CountHolds(first) == 0; });
    core.Stop();

    ASSERT_TRUE(noticed);
    EXPECT_EQ(notices(), std::vector<std::string>{releaseNotice});
    EXPECT_TRUE(firstReleased);
    EXPECT_EQ(core.bus.Holds().CountHolds(second), 0u) << "Close gives the last kept payload back";
}
