// The Core's lifecycle: what Start brings up, the order in which Stop takes
// it down, and that both are safe to repeat or to skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/delivery.h"
#include "bus/scheduler.h"
#include "host/core.h"
#include "host/host_callback.h"
#include "support/plugin_folder.h"
#include "support/probe_handle.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kAnyAddress = 0x1;

// What several probes saw, in the order it happened across all of them.
class Journal {
public:
    // Hooks of different probes may run on different threads, so the lock is what gives the lines
    // one common order.
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.push_back(line);
    }
    // Returns a copy, so the caller can look through it without holding the lock.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// With every mask bit set, kAnyAddress matches in each class. Call it before Start, since the core
// asks for this information when it loads the plugin.
void TakeEverything(ProbeControl& probe, uint32_t id) {
    probe.info.ID = id;
    for (uint32_t& mask : probe.info.SubscriptionMasks) mask = 0xFFFFFFFFu;
    probe.info.TakesEvents = 1;
}

// Payloads come in call order and add up over restarts of the core, because nothing here clears
// the probe's record.
std::vector<std::string> WrittenPayloads(ProbeControl& probe) {
    std::vector<std::string> payloads;
    for (const ProbeCall& call : probe.CallsOf(ENTRY_KIND_WRITE)) payloads.push_back(AsText(call.payload));
    return payloads;
}

// The count is a total since the probe was installed, so a test that starts the core a second time
// has to ask for 2. The tests use the document as a sign that delivery to the probe works before
// they go on.
bool GotStatusDocument(ProbeControl& probe, size_t times = 1) {
    return WaitUntil([&] { return probe.CallsOf(ENTRY_KIND_IOCTL, IOCTL_NOTIFY_OTHERS).size() >= times; });
}

// Holds for a core that was never started as well as for one that was stopped.
void ExpectStopped(Core& core) {
    EXPECT_FALSE(core.bus.DeliveryRunning());
    EXPECT_FALSE(core.bus.SchedulerRunning());
    EXPECT_EQ(core.plugins.size(), 0u);
    EXPECT_EQ(core.bus.QueuedRecords(), 0u);
}

void ExpectRunning(Core& core) {
    EXPECT_TRUE(core.bus.DeliveryRunning());
    EXPECT_TRUE(core.bus.SchedulerRunning());
}

// True once the bus refuses requests, as it does from the moment Stop
// shuts posting. A request with handle 0 that matches nobody changes
// nothing while the bus accepts it.
bool PostingShut(ProbeControl& probe) { return probe.Post(MakeRequest(0, 0, 0)) == POST_DROPPED; }

TEST(CoreLifecycle, StartStopStopThenDestroy) {
    PluginFolder folder;
    ProbeHandle probe(folder.Install("probe", "one.so"));
    probe->info.ID = 7;
    {
        // The inner scope destroys the core while the probe is still there, so that hostCore can
        // be checked afterwards.
        Core core(folder.executable());
        // The constructor publishes the core, before Start is called; the destructor takes it
        // back, as the check after the scope shows.
        EXPECT_EQ(hostCore.load(), &core);
        ExpectStopped(core);

        ASSERT_TRUE(core.Start());
        ExpectRunning(core);
        EXPECT_EQ(core.plugins.size(), 1u);
        EXPECT_TRUE(GotStatusDocument(*probe));

        core.Stop();
        ExpectStopped(core);
        const std::vector<ProbeCall> calls = probe->Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().entryKind, ENTRY_KIND_LOAD);
        EXPECT_EQ(calls.back().entryKind, ENTRY_KIND_UNLOAD);
        EXPECT_EQ(probe->CallsOf(ENTRY_KIND_CLOSE).size(), 1u);
        EXPECT_EQ(probe->CallsOf(ENTRY_KIND_UNLOAD).size(), 1u);

        core.Stop();  // finds nothing to do
        ExpectStopped(core);
        // An equal number of calls shows that the second Stop did not reach the plugin again.
        EXPECT_EQ(probe->Calls().size(), calls.size());
    }
    EXPECT_EQ(hostCore.load(), nullptr);
}

TEST(CoreLifecycle, StopOnACoreNeverStartedDoesNothing) {
    PluginFolder folder;
    ProbeHandle probe(folder.Install("probe", "one.so"));
    {
        Core core(folder.executable());
        core.Stop();
        core.Stop();
        ExpectStopped(core);
    }
    // Load is an entry too, so an empty record means that the plugin was not even loaded.
    EXPECT_TRUE(probe->Calls().empty());
    EXPECT_EQ(hostCore.load(), nullptr);
}

TEST(CoreLifecycle, EmptyOrMissingPluginsFolderStillStartsBothThreads) {
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "no plugins folder" : "empty plugins folder");
        PluginFolder folder;
        // This remove deletes a folder only when it is empty, which it is here because nothing was
        // installed.
        if (missing) std::filesystem::remove(folder.plugins());
        Core core(folder.executable());
        ASSERT_TRUE(core.Start());
        ExpectRunning(core);
        EXPECT_TRUE(core.plugins.size() == 0);
        core.Stop();
        ExpectStopped(core);
    }
}

TEST(CoreLifecycle, StopClosesEveryPluginInTableOrderBeforeUnloadingAny) {
    PluginFolder folder;
    Journal journal;
    std::vector<std::unique_ptr<ProbeHandle>> probes;
    // Listing order is the file system's; the videzodu file goes first.
    const std::vector<std::string> names = {"b.so", "videzodu_x.so", "a.so"};
    // Declared ahead of the hooks, which capture it by reference, and filled only after every
    // probe is configured. Being declared after probes, it is also destroyed before them.
    std::unique_ptr<Core> core;
    bool workersGoneAtEveryClose = true;
    for (size_t i = 0; i < names.size(); ++i) {
        probes.push_back(std::make_unique<ProbeHandle>(folder.Install("probe", names[i])));
        ProbeControl& probe = **probes.back();
        TakeEverything(probe, static_cast<uint32_t>(10 + i));
        // Copied for each pass, because the hooks run long after the loop variable is gone.
        const std::string name = names[i];
        probe.onOpen = [&journal, name] { journal.Add("open " + name); };
        probe.onClose = [&journal, &core, &workersGoneAtEveryClose, name] {
            // Close is called from within Stop, so this looks at the bus at the very moment a
            // plugin is being closed. One running worker at any of the three closes turns the flag
            // false for good.
            if (core->bus.DeliveryRunning() || core->bus.SchedulerRunning()) workersGoneAtEveryClose = false;
            journal.Add("close " + name);
        };
        probe.onUnload = [&journal, name] { journal.Add("unload " + name); };
    }
    core = std::make_unique<Core>(folder.executable());
    ASSERT_TRUE(core->Start());
    for (auto& probe : probes) ASSERT_TRUE(GotStatusDocument(**probe));
    core->Stop();

    const std::vector<std::string> lines = journal.Lines();
    // Three plugins with one open, one close and one unload each.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "open videzodu_x.so");
    // The order of the other two files is not fixed, so the opens serve as the reference. If
    // lines[1] is "open a.so", substr(5) leaves "a.so", and lines[4] must be "close a.so" and
    // lines[7] "unload a.so".
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = lines[i].substr(5);
        EXPECT_EQ(lines[3 + i], "close " + name);
        EXPECT_EQ(lines[6 + i], "unload " + name);
    }
    EXPECT_TRUE(workersGoneAtEveryClose);
    for (auto& probe : probes) {
        const std::vector<ProbeCall> calls = (*probe)->Calls();
        ASSERT_GE(calls.size(), 2u);
        // Unload is the last call, so Close must be the one right before it; a late Write or IOCTL
        // would take its place.
        EXPECT_EQ(calls[calls.size() - 2].entryKind, ENTRY_KIND_CLOSE) << "a call came after Close";
    }
}

TEST(CoreLifecycle, EventsQueuedWhenStopBeginsAreDeliveredBeforeClose) {
    PluginFolder folder;
    ProbeHandle probe(folder.Install("probe", "one.so"));
    TakeEverything(*probe, 7);
    Core core(folder.executable());
    const std::string blocker = "blocker";
    // Holds the delivery thread inside Write until Stop has shut posting, so
    // that the records posted meanwhile are still queued when Stop begins.
    probe->onWrite = [&](const WriteRequest& request) -> uint32_t {
        // The payload is compared by Length, not as a terminated string. Only the blocker waits
        // here; the later payloads pass straight through.
        if (std::string(static_cast<const char*>(request.Data), request.Length) == blocker)
            WaitUntil([&] { return PostingShut(*probe); });
        return 0;
    };
    ASSERT_TRUE(core.Start());
    ASSERT_TRUE(GotStatusDocument(*probe));

    ASSERT_EQ(probe->Post(MakeEvent(7, EVENT_CLASS_0, kAnyAddress, blocker)), POST_OK);
    // The Write has to be on record while its hook still holds the delivery thread, since Stop,
    // which releases it, comes later on this thread. From here on, new posts pile up in the queue.
    ASSERT_TRUE(WaitUntil([&] { return WrittenPayloads(*probe).size() == 1; }));
    const std::vector<std::string> queued = {"one", "two", "three", "four"};
    for (const std::string& payload : queued)
        ASSERT_EQ(probe->Post(MakeEvent(7, EVENT_CLASS_0, kAnyAddress, payload)), POST_OK);
    // Stop has to refuse posts before it waits for the delivery thread; the other way round, the
    // hook would be waiting for a refusal that had not come yet.
    core.Stop();

    std::vector<std::string> expected{blocker};
    expected.insert(expected.end(), queued.begin(), queued.end());
    // Compares order as well as content: the blocker first, then "one" to "four" as they were
    // posted.
    EXPECT_EQ(WrittenPayloads(*probe), expected);
    const std::vector<ProbeCall> calls = probe->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].entryKind, ENTRY_KIND_CLOSE);
}

TEST(CoreLifecycle, PostsDuringCloseAreNeverDeliveredAndPostsAfterStopAreDropped) {
    PluginFolder folder;
    ProbeHandle probe(folder.Install("probe", "one.so"));
    TakeEverything(*probe, 7);
    const std::string late = "posted from Close";
    // A value that is no expected result, so that the check below fails if the Close hook never
    // runs.
    int32_t postedInClose = 12345;
    probe->onClose = [&] { postedInClose = probe->Post(MakeEvent(7, EVENT_CLASS_0, kAnyAddress, late)); };
    Core core(folder.executable());
    ASSERT_TRUE(core.Start());
    ASSERT_TRUE(GotStatusDocument(*probe));
    core.Stop();
    // The status document arrives through IOCTL, so with the late event refused there must be no
    // Write at all.
    EXPECT_TRUE(WrittenPayloads(*probe).empty());
    EXPECT_EQ(postedInClose, POST_DROPPED) << "accepted, then thrown away";
    EXPECT_EQ(core.bus.QueuedRecords(), 0u);

    const std::string after = "after stop";
    // An event of a class and a broadcast are both tried, since neither kind may get into the
    // queue of a stopped core.
    EXPECT_EQ(probe->Post(MakeEvent(7, EVENT_CLASS_0, kAnyAddress, after)), POST_DROPPED);
    EXPECT_EQ(probe->Post(MakeEvent(7, EVENT_NOTIFY_ALL, kAnyAddress, after)), POST_DROPPED);
    EXPECT_EQ(core.bus.QueuedRecords(), 0u);
}

TEST(CoreLifecycle, StartsAgainAfterStop) {
    PluginFolder folder;
    ProbeHandle probe(folder.Install("probe", "one.so"));
    TakeEverything(*probe, 7);
    Core core(folder.executable());
    const std::string first = "first run", second = "second run";
    ASSERT_TRUE(core.Start());
    ASSERT_TRUE(GotStatusDocument(*probe));
    // Delivery is not awaited here: Stop empties the queue before it closes the plugin, so the
    // first payload still arrives.
    ASSERT_EQ(probe->Post(MakeEvent(7, EVENT_CLASS_0, kAnyAddress, first)), POST_OK);
    core.Stop();

    ASSERT_TRUE(core.Start());
    ExpectRunning(core);
    EXPECT_EQ(core.plugins.size(), 1u);
    // The first run already left one document on record, so only a second one proves that the new
    // run delivers.
    ASSERT_TRUE(GotStatusDocument(*probe, 2));
    ASSERT_EQ(probe->Post(MakeEvent(7, EVENT_CLASS_0, kAnyAddress, second)), POST_OK);
    // Two, because the payload of the first run is still counted.
    EXPECT_TRUE(WaitUntil([&] { return WrittenPayloads(*probe).size() == 2; }));
    core.Stop();
    ExpectStopped(core);

    EXPECT_EQ(WrittenPayloads(*probe), (std::vector<std::string>{first, second}));
    // Once per run: a restart goes through the whole cycle again instead of reusing the loaded
    // plugin.
    for (const uint32_t kind : {ENTRY_KIND_LOAD, ENTRY_KIND_OPEN, ENTRY_KIND_CLOSE, ENTRY_KIND_UNLOAD})
        EXPECT_EQ(probe->CallsOf(kind).size(), 2u) << "entry kind " << kind;
}

}  // namespace
