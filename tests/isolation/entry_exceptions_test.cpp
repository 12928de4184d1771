// A C++ exception that escapes a plugin's entry point goes no further than
// the core's call: it is logged as an error naming the plugin's file and
// the entry point, and the call counts as one that failed. A Load that threw
// rejects the plugin (its library stays mapped), an Open that threw shows
// OpenCode -1, and any other entry point counts as having returned 0 with
// Keep 0. The core, and every other plugin, go on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/core_harness.h"
#include "support/deadline.h"
#include "support/fixture_library.h"
#include "support/log_capture.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kWitnessId = 2;
constexpr uint32_t kRequestHandle = 5;
// The throwing plugin's name puts it first, so that every call reaches it
// before the witness.
const std::string kThrowingFile = "videzodu_throwing.so";

// The test's own reference to the installed copy, to arm it and count its
// calls; opened before the core opens the same file.
class ThrowingPlugin {
public:
    explicit ThrowingPlugin(const std::string& path)
        : library_(path),
          arm_(library_.Find<void(uint32_t, uint32_t, int)>("ThrowingArm")),
          calls_(library_.Find<unsigned(uint32_t)>("ThrowingCalls")) {}

    bool ok() const { return arm_ != nullptr && calls_ != nullptr; }
    void Arm(uint32_t entryKind, uint32_t operation, bool standard) { arm_(entryKind, operation, standard ? 1 : 0); }
    // The entry point calls pthread_exit instead of throwing.
    void ArmThreadExit(uint32_t entryKind, uint32_t operation) { arm_(entryKind, operation, 2); }
    unsigned Calls(uint32_t entryKind) { return calls_(entryKind); }

private:
    FixtureLibrary library_;
    void (*arm_)(uint32_t, uint32_t, int);
    unsigned (*calls_)(uint32_t);
};

struct ThrowCase {
    const char* name;
    uint32_t entryKind;
    uint32_t operation;  // IOCTL only
    bool standard;       // a std::exception, else a value of another type
    const char* entryName;
};

void PrintTo(const ThrowCase& thrown, std::ostream* out) { *out << thrown.name; }

class EntryThrows : public testing::TestWithParam<ThrowCase> {};

TEST_P(EntryThrows, TheErrorIsLoggedAndTheCallCountsAsFailed) {
    const ThrowCase& thrown = GetParam();
    // Before the core, so that it outlives every thread that logs.
    LogCapture log;
    CoreHarness bus;
    const std::string path = bus.folder().Install("throwing_plugin", kThrowingFile);
    std::optional<ThrowingPlugin> throwingPlugin(std::in_place, path);
    ThrowingPlugin& throwing = *throwingPlugin;
    ASSERT_TRUE(throwing.ok());
    throwing.Arm(thrown.entryKind, thrown.operation, thrown.standard);
    ProbeControl& witness = bus.AddProbe("witness.so", kWitnessId);
    const bool loads = thrown.entryKind != ENTRY_KIND_LOAD;

    FinishesWithin("Start", std::chrono::seconds(30), [&] { bus.Start(); });
    ASSERT_TRUE(WaitUntil([&] { return !witness.CallsOf(ENTRY_KIND_IOCTL, IOCTL_NOTIFY_OTHERS).empty(); }));
    EXPECT_EQ(bus.core().plugins.size(), loads ? 2u : 1u);

    // A request, an event and a broadcast, each reaching the throwing
    // plugin first (when it is there) and the witness after it. A payload
    // nobody keeps is freed at once, and its buffer may carry the next
    // payload of its size class, which must not be taken for it below: the
    // event, which only a throwing Write leaves unkept, is longer than the
    // broadcast and the fences after it.
    const std::string event = "an event" + std::string(100, '.'), broadcast = "a broadcast";
    ASSERT_EQ(bus.Post(MakeRequest(kRequestHandle, EVENT_CLASS_0, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeEvent(kWitnessId, EVENT_CLASS_0, 0, event)), POST_OK);
    ASSERT_EQ(bus.Post(MakeEvent(kWitnessId, EVENT_NOTIFY_ALL, 0, broadcast)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    if (loads) {
        // The initial Read and the request's.
        ASSERT_TRUE(WaitUntil([&] { return throwing.Calls(ENTRY_KIND_READ) == 2; }));
        ASSERT_TRUE(WaitUntil([&] {
            for (const PluginRecord& plugin : bus.core().plugins.Records())
                if (plugin.calls->running.load() != 0) return false;
            return true;
        }));
    }

    // What the witness saw: everything, after the throwing plugin.
    std::string document;
    void* documentData = nullptr;
    for (const ProbeCall& call : witness.CallsOf(ENTRY_KIND_IOCTL, IOCTL_NOTIFY_OTHERS)) {
        document = AsText(call.payload);
        documentData = call.data;
    }
    void* eventData = nullptr;
    for (const ProbeCall& call : witness.CallsOf(ENTRY_KIND_WRITE))
        if (AsText(call.payload) == event) eventData = call.data;
    void* broadcastData = nullptr;
    for (const ProbeCall& call : witness.CallsOf(ENTRY_KIND_IOCTL, IOCTL_NOTIFY_ALL))
        if (AsText(call.payload) == broadcast) broadcastData = call.data;
    ASSERT_NE(eventData, nullptr);
    ASSERT_NE(broadcastData, nullptr);

    // The throwing plugin keeps every payload it is handed, unless its
    // call threw.
    HoldTable& holds = bus.core().bus.Holds();
    const bool writeThrew = thrown.entryKind == ENTRY_KIND_WRITE;
    const bool ioctlThrew = thrown.entryKind == ENTRY_KIND_IOCTL;
    EXPECT_EQ(holds.CountHolds(eventData), loads && !writeThrew ? 1u : 0u) << "the event";
    EXPECT_EQ(holds.CountHolds(documentData),
              loads && !(ioctlThrew && thrown.operation == IOCTL_NOTIFY_OTHERS) ? 1u : 0u)
        << "the status document";
    EXPECT_EQ(holds.CountHolds(broadcastData), loads && !(ioctlThrew && thrown.operation == IOCTL_NOTIFY_ALL) ? 1u : 0u)
        << "the broadcast";

    const std::string listed = "Filename=\"" + kThrowingFile + "\" Opened=\"1\" OpenCode=\"";
    if (!loads)
        EXPECT_EQ(document.find(kThrowingFile), std::string::npos) << document;
    else
        EXPECT_NE(document.find(listed + (thrown.entryKind == ENTRY_KIND_OPEN ? "-1\"" : "0\"")), std::string::npos)
            << document;

    FinishesWithin("Stop", std::chrono::seconds(30), [&] { bus.Stop(); });
    // Every entry point was called as usual, whatever threw before it.
    if (loads) {
        for (uint32_t kind : {ENTRY_KIND_OPEN, ENTRY_KIND_CLOSE, ENTRY_KIND_UNLOAD})
            EXPECT_EQ(throwing.Calls(kind), 1u) << "entry kind " << kind;
        EXPECT_EQ(throwing.Calls(ENTRY_KIND_WRITE), 1u);
    } else {
        for (uint32_t kind = 0; kind < ENTRY_KIND_COUNT; ++kind)
            EXPECT_EQ(throwing.Calls(kind), kind == ENTRY_KIND_LOAD ? 1u : 0u) << "entry kind " << kind;
    }
    EXPECT_EQ(witness.CallsOf(ENTRY_KIND_CLOSE).size(), 1u);
    EXPECT_EQ(witness.CallsOf(ENTRY_KIND_UNLOAD).size(), 1u);
    EXPECT_EQ(bus.core().plugins.size(), 0u);

    const std::string prefix = "plugin " + kThrowingFile + ": " + thrown.entryName + " threw ";
    const std::string expected = thrown.standard
                                     ? prefix + "a C++ exception: " + thrown.entryName + " failed on purpose"
                                     : prefix + "an exception";
    const std::vector<std::string> errors = log.At(wxLOG_Error);
    ASSERT_FALSE(errors.empty());
    for (const std::string& error : errors) EXPECT_EQ(error, expected);
    // A rejected plugin is also reported by the loader, in words of its own.
    const std::vector<std::string> warnings = log.At(wxLOG_Warning);
    ASSERT_EQ(warnings.size(), loads ? 0u : 1u);
    if (!loads) {
        EXPECT_NE(warnings[0].find(kThrowingFile), std::string::npos) << warnings[0];
        // Without the test's own reference, the core's keeps it mapped.
        throwingPlugin.reset();
        void* stillMapped = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(stillMapped, nullptr);
        if (stillMapped != nullptr) dlclose(stillMapped);
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, EntryThrows,
                         testing::Values(ThrowCase{"Load", ENTRY_KIND_LOAD, 0, true, "Load"},
                                         ThrowCase{"LoadOtherType", ENTRY_KIND_LOAD, 0, false, "Load"},
                                         ThrowCase{"Open", ENTRY_KIND_OPEN, 0, true, "Open"},
                                         ThrowCase{"Write", ENTRY_KIND_WRITE, 0, true, "Write"},
                                         ThrowCase{"WriteOtherType", ENTRY_KIND_WRITE, 0, false, "Write"},
                                         ThrowCase{"NotifyOthers", ENTRY_KIND_IOCTL, IOCTL_NOTIFY_OTHERS, true,
                                                   "IOCTL"},
                                         ThrowCase{"NotifyAll", ENTRY_KIND_IOCTL, IOCTL_NOTIFY_ALL, false, "IOCTL"},
                                         ThrowCase{"Read", ENTRY_KIND_READ, 0, true, "Read"},
                                         ThrowCase{"ReadOtherType", ENTRY_KIND_READ, 0, false, "Read"},
                                         ThrowCase{"Close", ENTRY_KIND_CLOSE, 0, true, "Close"},
                                         ThrowCase{"Unload", ENTRY_KIND_UNLOAD, 0, false, "Unload"}),
                         [](const testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

// A call made on a thread of its own (Read, the IOCTL after Load) may end
// that thread with pthread_exit: the thread goes, the core says so and
// counts the call as ended, and everything else goes on, up to a clean stop.
struct ThreadExitCase {
    const char* name;
    uint32_t entryKind;
    uint32_t operation;  // IOCTL only
    unsigned calls;      // of the entry point at least, once all have run
    unsigned ended;      // of those, the calls that ended their thread
    const char* entryName;
};

void PrintTo(const ThreadExitCase& ended, std::ostream* out) { *out << ended.name; }

class CallEndsItsThread : public testing::TestWithParam<ThreadExitCase> {};

TEST_P(CallEndsItsThread, OnlyThatThreadEndsAndTheCoreStopsCleanly) {
    const ThreadExitCase& ended = GetParam();
    LogCapture log;
    CoreHarness bus;
    const std::string path = bus.folder().Install("throwing_plugin", kThrowingFile);
    ThrowingPlugin throwing(path);
    ASSERT_TRUE(throwing.ok());
    throwing.ArmThreadExit(ended.entryKind, ended.operation);
    ProbeControl& witness = bus.AddProbe("witness.so", kWitnessId);

    FinishesWithin("Start", std::chrono::seconds(30), [&] { bus.Start(); });
    ASSERT_EQ(bus.Post(MakeRequest(kRequestHandle, EVENT_CLASS_0, 0)), POST_OK);
    const std::string event = "after the thread ended";
    ASSERT_EQ(bus.Post(MakeEvent(kWitnessId, EVENT_CLASS_0, 0, event)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    ASSERT_TRUE(WaitUntil([&] { return throwing.Calls(ended.entryKind) >= ended.calls; }));
    ASSERT_TRUE(WaitUntil([&] {
        for (const PluginRecord& plugin : bus.core().plugins.Records())
            if (plugin.calls->running.load() != 0) return false;
        return true;
    })) << "a call whose thread ended still counts as running";
    bool delivered = false;
    for (const ProbeCall& call : witness.CallsOf(ENTRY_KIND_WRITE)) delivered |= AsText(call.payload) == event;
    EXPECT_TRUE(delivered);

    FinishesWithin("Stop", std::chrono::seconds(30), [&] { bus.Stop(); });
    for (uint32_t kind : {ENTRY_KIND_CLOSE, ENTRY_KIND_UNLOAD}) EXPECT_EQ(throwing.Calls(kind), 1u) << kind;
    EXPECT_TRUE(log.At(wxLOG_Error).empty());
    const std::string expected =
        "plugin " + kThrowingFile + ": " + ended.entryName + " ended the thread it was called on";
    const std::vector<std::string> warnings = log.At(wxLOG_Warning);
    EXPECT_EQ(warnings, std::vector<std::string>(ended.ended, expected));
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, CallEndsItsThread,
    // Read: the first Read after Open, and the request's. IOCTL: the one
    // after Load, and the status document's on the delivery thread.
    testing::Values(ThreadExitCase{"Read", ENTRY_KIND_READ, 0, 2, 2, "Read"},
                    ThreadExitCase{"AfterLoad", ENTRY_KIND_IOCTL, IOCTL_AFTER_LOAD, 2, 1, "IOCTL"}),
    [](const testing::TestParamInfo<ThreadExitCase>& info) { return std::string(info.param.name); });

}  // namespace
