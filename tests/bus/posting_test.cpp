// The host callback: the four kinds of record, the payload copy, queue
// order, one wake-up for many posts, and running out of memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "bus/delivery.h"
#include "host/host_callback.h"
#include "host/plugin_loader.h"
#include "received.h"
#include "support/core_harness.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kPoster = 9;

class Posting : public testing::Test {
protected:
    void SetUp() override {
        receiver = &bus.AddProbe("receiver.so", 1);
        receiver->info.TakesRequests = 1;
        bus.Start();
    }
    CoreHarness bus;
    ProbeControl* receiver = nullptr;
};

}  // namespace

TEST_F(Posting, FourKindsOfRecordAreToldApartByWholeFlagWords) {
    // A handle that answers can be sent for.
    ASSERT_EQ(bus.Post(MakeRequest(55, EVENT_CLASS_0, 0)), POST_OK);
    ASSERT_TRUE(WaitUntil([&] { return receiver->CallsOf(ENTRY_KIND_READ).size() >= 2; }));

    // Exactly 0x200 is a release whatever the source: nothing is delivered.
    EXPECT_EQ(bus.Post(MakeRecord(0, EVENT_RELEASE, 0, "x", 1)), POST_OK);
    EXPECT_EQ(bus.Post(MakeRecord(kPoster, EVENT_RELEASE, 0, "y", 1)), POST_OK);
    // 0x1200 from source 0 is a request: it registers its handle (no class
    // bit, so nobody is asked); with a class bit it fans out.
    EXPECT_EQ(bus.Post(MakeRequest(76, EVENT_RELEASE | EVENT_CANCEL, 0)), POST_OK);
    EXPECT_EQ(bus.Post(MakeEvent(kPoster, 0, 0, "", 76)), POST_OK);
    EXPECT_EQ(bus.Post(MakeRequest(77, EVENT_RELEASE | EVENT_CANCEL | EVENT_CLASS_0, 0, "as request")), POST_OK);
    // 0x1000 from a plugin is an ordinary event (here an answer for 55,
    // which is admitted: 55 is not cancelled by it) ...
    EXPECT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CANCEL, 0, "plain", 55)), POST_OK);
    // ... and with a class bit it is delivered by that bit alone.
    EXPECT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CANCEL | EVENT_CLASS_0, 0, "classed")), POST_OK);
    ASSERT_TRUE(bus.Fence());
    EXPECT_EQ(Received(*receiver, "x"), Got::Nothing);
    EXPECT_EQ(Received(*receiver, "y"), Got::Nothing);
    EXPECT_EQ(Received(*receiver, "plain"), Got::Nothing);
    EXPECT_EQ(Received(*receiver, "classed"), Got::Write);
    ASSERT_TRUE(WaitUntil([&] {
        for (const ProbeCall& call : receiver->CallsOf(ENTRY_KIND_READ))
            if (call.handle == 77 && AsText(call.payload) == "as request") return true;
        return false;
    }));
    EXPECT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CLASS_0, 0, "answer", 55)), POST_OK);

    // 0x1000 from source 0 is a cancellation: later answers are dropped.
    EXPECT_EQ(bus.Post(MakeCancel(55)), POST_OK);
    EXPECT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CLASS_0, 0, "late", 55)), POST_DROPPED);
}

TEST_F(Posting, PayloadIsCopiedOrQueuedAsNone) {
    std::string buffer = "the poster's bytes";
    EXPECT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CLASS_0, 0, buffer)), POST_OK);
    // The poster may reuse its buffer at once.
    std::fill(buffer.begin(), buffer.end(), '#');
    char keep[] = "abc";
    EXPECT_EQ(bus.Post(MakeRecord(kPoster, EVENT_CLASS_1, 1, keep, 0)), POST_OK);     // data, no length
    EXPECT_EQ(bus.Post(MakeRecord(kPoster, EVENT_CLASS_1, 2, nullptr, 5)), POST_OK);  // length, no data
    ASSERT_TRUE(bus.Fence());

    const auto copied = CallsCarrying(*receiver, "the poster's bytes");
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_NE(copied[0].data, static_cast<void*>(buffer.data()));
    int empty = 0;
    for (const ProbeCall& call : receiver->CallsOf(ENTRY_KIND_WRITE)) {
        if (call.flags != EVENT_CLASS_1) continue;
        EXPECT_EQ(call.data, nullptr);
        EXPECT_EQ(call.length, 0u);
        ++empty;
    }
    EXPECT_EQ(empty, 2);
}

TEST_F(Posting, EventsFromOneThreadArriveInPostingOrder) {
    constexpr int kEvents = 300;
    for (int i = 0; i < kEvents; ++i) {
        const std::string text = std::to_string(i);
        ASSERT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CLASS_2, 0, text)), POST_OK);
    }
    ASSERT_TRUE(bus.Fence());
    std::vector<std::string> seen;
    for (const ProbeCall& call : receiver->CallsOf(ENTRY_KIND_WRITE))
        if (call.flags == EVENT_CLASS_2) seen.push_back(AsText(call.payload));
    ASSERT_EQ(seen.size(), static_cast<size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) EXPECT_EQ(seen[i], std::to_string(i));
}

TEST_F(Posting, APostWithoutARecordOrAfterStopIsRefused) {
    PostResult result{sizeof(PostResult), 1, 12345};
    EXPECT_EQ(HostCallback(nullptr, &result), 0);
    EXPECT_EQ(result.Result, POST_DROPPED);
    EventRecord record = MakeEvent(kPoster, EVENT_CLASS_0, 0, "after stop");
    bus.Stop();
    for (EventRecord r : {record, MakeRequest(3, EVENT_CLASS_0, 0), MakeCancel(3), MakeRelease(kPoster, nullptr)})
        EXPECT_EQ(bus.Post(r), POST_DROPPED);
    EXPECT_EQ(Received(*receiver, "after stop"), Got::Nothing);
}

// Without a delivery thread, posts wait in the queue; the delivery thread's
// first pass takes them all, in order.
TEST(PostingQueue, PostsWaitForTheDeliveryThreadAndItsFirstPassTakesThemAll) {
    CoreHarness bus;
    ProbeControl& receiver = bus.AddProbe("receiver.so", 1);
    Core& core = bus.core();
    core.bus.Open();
    ASSERT_TRUE(LoadPlugins(core));
    core.plugins.Freeze();
    std::vector<std::string> texts;
    for (int i = 0; i < 50; ++i) texts.push_back("queued " + std::to_string(i));
    for (const std::string& text : texts) ASSERT_EQ(bus.Post(MakeEvent(kPoster, EVENT_CLASS_0, 0, text)), POST_OK);
    EXPECT_EQ(core.bus.QueuedRecords(), 50u);
    EXPECT_TRUE(receiver.CallsOf(ENTRY_KIND_WRITE).empty());

    core.bus.StartEventThread();
    ASSERT_TRUE(WaitUntil([&] { return receiver.CallsOf(ENTRY_KIND_WRITE).size() == texts.size(); }));
    std::vector<std::string> seen;
    for (const ProbeCall& call : receiver.CallsOf(ENTRY_KIND_WRITE)) seen.push_back(AsText(call.payload));
    EXPECT_EQ(seen, texts);
    EXPECT_EQ(core.bus.QueuedRecords(), 0u);
    core.bus.StopEventThread();
    core.plugins.Retire();
    core.bus.Close();
    EXPECT_EQ(core.bus.QueuedBytes(), 0u);
}

// A copy that cannot be allocated: shown in a child process whose address
// space is too small for it.
TEST(PostingMemory, PayloadThatCannotBeCopiedIsRefusedAndNothingElseChanges) {
#ifdef ZV_SANITIZED
    GTEST_SKIP() << "sanitizer runtimes reserve address space, so an address-space limit cannot force a failed "
                    "allocation here";
#else
    PluginFolder folder;
    ProbeHandle reader(folder.Install("probe", "reader.so"));
    reader->info.ID = 1;
    reader->info.TakesRequests = 1;
    OpenAllMasks(reader->info);

    const pid_t child = fork();
    if (child == 0) {
        Core core(folder.executable());
        core.bus.Open();
        if (!LoadPlugins(core)) _exit(10);
        core.plugins.Freeze();
        constexpr size_t kBig = size_t{64} << 20;
        char* big = static_cast<char*>(std::malloc(kBig));
        if (big == nullptr) _exit(11);
        std::memset(big, 'b', kBig);

        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit old;
        getrlimit(RLIMIT_AS, &old);
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{16} << 20);
        if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(12);

        PostResult result{sizeof(PostResult), 1, 12345};
        EventRecord event = MakeRecord(kPoster, EVENT_CLASS_0, 0, big, static_cast<uint32_t>(kBig));
        core.bus.Post(event, result);
        if (result.Result != POST_NO_MEMORY) _exit(20);
        if (core.bus.QueuedRecords() != 0) _exit(21);
        // A request whose payload cannot be copied starts no call, and the
        // post itself succeeds.
        EventRecord request = MakeRecord(0, EVENT_CLASS_0, 0, big, static_cast<uint32_t>(kBig), 8);
        core.bus.Post(request, result);
        if (result.Result != POST_OK) _exit(22);
        if (core.plugins.Records().at(0).calls->running.load() != 0) _exit(23);

        // Nothing else changed: small posts go through.
        setrlimit(RLIMIT_AS, &old);
        EventRecord small = MakeEvent(kPoster, EVENT_CLASS_0, 0, "small");
        core.bus.Post(small, result);
        if (result.Result != POST_OK || core.bus.QueuedRecords() != 1) _exit(24);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
