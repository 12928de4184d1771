// Posts from Load and Open, before any delivery thread runs, never wait for
// a release that only delivery could bring: a second answer for a handle
// whose first answer is still queued is refused at once, and a request
// behind such an answer goes ahead. Start then returns, and the queued
// answer is delivered as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/core_harness.h"
#include "support/deadline.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kPluginId = 4;
constexpr uint32_t kHandle = 44;
constexpr uint32_t kAddress = 0x1;

struct StartupCase {
    const char* name;
    bool fromLoad;         // else from Open
    bool secondIsRequest;  // else a second answer
    int32_t secondResult;
};

void PrintTo(const StartupCase& startup, std::ostream* out) { *out << startup.name; }

class PostsBeforeDelivery : public testing::TestWithParam<StartupCase> {};

TEST_P(PostsBeforeDelivery, NeverWaitAndStartReturns) {
    const StartupCase& startup = GetParam();
    CoreHarness bus;
    ProbeControl& plugin = bus.AddProbe("plugin.so", kPluginId);
    const std::string first = "first answer", second = "second answer", later = "later answer";
    int32_t results[3] = {12345, 12345, 12345};
    std::function<void()> post = [&] {
        results[0] = plugin.Post(MakeRequest(kHandle, 0, 0));  // registers the handle
        results[1] = plugin.Post(MakeEvent(kPluginId, EVENT_CLASS_0, kAddress, first, kHandle));
        results[2] = startup.secondIsRequest
                         ? plugin.Post(MakeRequest(kHandle, 0, 0))
                         : plugin.Post(MakeEvent(kPluginId, EVENT_CLASS_0, kAddress, second, kHandle));
    };
    (startup.fromLoad ? plugin.onLoad : plugin.onOpen) = post;

    FinishesWithin("Start", std::chrono::seconds(30), [&] { bus.Start(); });
    EXPECT_EQ(results[0], POST_OK);
    EXPECT_EQ(results[1], POST_OK);
    EXPECT_EQ(results[2], startup.secondResult);

    // The first answer is delivered once delivery runs, and its pass gives
    // the handle back.
    ASSERT_TRUE(bus.Fence());
    std::vector<std::string> written;
    for (const ProbeCall& call : plugin.CallsOf(ENTRY_KIND_WRITE)) written.push_back(AsText(call.payload));
    EXPECT_EQ(written, std::vector<std::string>{first});
    ASSERT_TRUE(WaitUntil([&] { return !bus.core().bus.Waiters().InFlight(kHandle); }));
    EXPECT_EQ(plugin.Post(MakeEvent(kPluginId, EVENT_CLASS_0, kAddress, later, kHandle)), POST_OK);
    FinishesWithin("Stop", std::chrono::seconds(30), [&] { bus.Stop(); });
}

INSTANTIATE_TEST_SUITE_P(Posts, PostsBeforeDelivery,
                         testing::Values(StartupCase{"SecondAnswerFromLoad", true, false, POST_DROPPED},
                                         StartupCase{"SecondAnswerFromOpen", false, false, POST_DROPPED},
                                         StartupCase{"RequestBehindAnAnswerFromLoad", true, true, POST_OK},
                                         StartupCase{"RequestBehindAnAnswerFromOpen", false, true, POST_OK}),
                         [](const testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

}  // namespace
