// Posting every kind of record while the core stops and is destroyed, and
// after: no post ever touches what the stop or the destruction frees (the
// sanitizer builds look), the stop never hangs, and once Stop has returned
// every post is refused.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/core.h"
#include "support/deadline.h"
#include "support/plugin_folder.h"
#include "support/probe_handle.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kPosterId = 1;  // takes requests of class 1
constexpr uint32_t kKeeperId = 2;  // keeps every event of class 0
constexpr uint32_t kReaderId = 3;  // takes requests of class 2, returns at once
constexpr uint32_t kAddress = 0x5;
constexpr uint32_t kReadCalls = 3;
constexpr unsigned kRequestEvery = 64;  // iterations: each request starts a thread

enum Kind { kEvent, kAnswer, kRequest, kCancel, kRelease, kKinds };
const char* const kKindNames[kKinds] = {"event", "answer", "request", "cancel", "release"};

// Where the stop has got to, as the test sees it.
struct Progress {
    std::atomic<bool> shut{false};  // the poster's Close has begun; the latch of the Read calls
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> end{false};
};

struct Kept {
    std::mutex lock;
    std::vector<void*> payloads;

    void Add(void* payload) {
        std::lock_guard<std::mutex> hold(lock);
        payloads.push_back(payload);
    }
    void* Take() {
        std::lock_guard<std::mutex> hold(lock);
        if (payloads.empty()) return nullptr;
        void* payload = payloads.back();
        payloads.pop_back();
        return payload;
    }
};

// One posting thread's record of what it saw.
struct Poster {
    std::atomic<uint64_t> iterations{0};
    std::array<std::atomic<unsigned>, kKinds> notRefusedAfterShut{};
    std::array<std::atomic<unsigned>, kKinds> notRefusedAfterStop{};
};

// Posts one record of every kind per iteration, as the plugin it posts for,
// until told to end.
void PostEveryKind(HostCallbackFunction callback, uint32_t handle, Progress& progress, Kept& kept, Poster& poster) {
    auto post = [&](Kind kind, EventRecord record, bool afterShut, bool afterStop) {
        PostResult result{sizeof(PostResult), 1, 12345};
        callback(&record, &result);
        if (result.Result == POST_DROPPED) return;
        // Releases and cancellations are carried out until the plugins are
        // gone; the rest is refused as soon as posting shuts.
        if (afterShut && kind != kCancel && kind != kRelease) ++poster.notRefusedAfterShut[kind];
        if (afterStop) ++poster.notRefusedAfterStop[kind];
    };
    static const char event[] = "event", answer[] = "answer";
    const uint32_t requestHandle = handle + 0x10000;
    for (uint64_t n = 0; !progress.end.load(); ++n) {
        const bool afterStop = progress.stopReturned.load();
        const bool afterShut = afterStop || progress.shut.load();
        post(kEvent, MakeRecord(kPosterId, EVENT_CLASS_0, kAddress, event, sizeof event), afterShut, afterStop);
        // Class 3 reaches nobody: the answer's pass frees its handle at once.
        post(kAnswer, MakeRecord(kPosterId, EVENT_CLASS_3, kAddress, answer, sizeof answer, handle), afterShut,
             afterStop);
        if (n % kRequestEvery == 0)
            post(kRequest, MakeRequest(requestHandle, EVENT_CLASS_2, kAddress), afterShut, afterStop);
        post(kCancel, MakeCancel(requestHandle), afterShut, afterStop);
        post(kRelease, MakeRelease(kKeeperId, kept.Take()), afterShut, afterStop);
        poster.iterations.fetch_add(1);
    }
}

void OnlyClass(ProbeControl& probe, uint32_t id, int eventClass, bool events, bool requests) {
    probe.info.ID = id;
    std::memset(probe.info.SubscriptionMasks, 0, sizeof probe.info.SubscriptionMasks);
    probe.info.SubscriptionMasks[eventClass] = 0xFFFFFFFFu;
    probe.info.TakesEvents = events;
    probe.info.TakesRequests = requests;
}

// Each poster has made at least count iterations more than it had in from.
bool EachGoesOn(std::vector<Poster>& posters, const std::vector<uint64_t>& from, uint64_t count) {
    return WaitUntil([&] {
        for (size_t i = 0; i < posters.size(); ++i)
            if (posters[i].iterations.load() < from[i] + count) return false;
        return true;
    });
}

std::vector<uint64_t> Iterations(std::vector<Poster>& posters) {
    std::vector<uint64_t> now;
    for (Poster& poster : posters) now.push_back(poster.iterations.load());
    return now;
}

TEST(PostingThroughDestruction, EveryKindOfPostDuringStopAndAfterTheCoreIsGoneIsSafeAndRefused) {
    PluginFolder folder;
    // The poster's name puts it first, so its Close opens the latch before
    // any other plugin is closed.
    ProbeHandle poster(folder.Install("probe", "videzodu_poster.so"));
    ProbeHandle keeper(folder.Install("probe", "keeper.so"));
    ProbeHandle reader(folder.Install("probe", "reader.so"));
    OnlyClass(*poster, kPosterId, 1, false, true);
    OnlyClass(*keeper, kKeeperId, 0, true, false);
    OnlyClass(*reader, kReaderId, 2, false, true);

    Progress progress;
    Kept kept;
    // The plugin thread, then the Read calls.
    std::vector<Poster> posters(1 + kReadCalls);
    std::atomic<unsigned> readsInside{0};
    std::thread pluginThread;
    bool readsPostedThroughClose = false, postedThroughUnload = false;

    keeper->onWrite = [&](const WriteRequest& request) -> uint32_t {
        keeper->Reset();  // the journal would grow with every event
        if (request.Source != kPosterId || request.Data == nullptr) return 0;
        kept.Add(request.Data);
        return 1;
    };
    reader->onRead = [&](const ReadRequest&) { reader->Reset(); };
    poster->onOpen = [&] {
        constexpr uint32_t kThreadHandle = 0x700;
        poster->Post(MakeRequest(kThreadHandle, 0, 0));  // registers the thread's handle
        pluginThread = std::thread([&] { PostEveryKind(poster->callback, kThreadHandle, progress, kept, posters[0]); });
    };
    poster->onRead = [&](const ReadRequest& request) {
        if (request.Handle == 0 || request.Handle > kReadCalls) return;
        ++readsInside;
        // Held until Stop has shut posting, then posting on past the end of
        // the core.
        WaitUntil([&] { return progress.shut.load(); }, std::chrono::seconds(60));
        PostEveryKind(poster->callback, request.Handle, progress, kept, posters[request.Handle]);
        --readsInside;
    };
    poster->onClose = [&] {
        const std::vector<uint64_t> before = Iterations(posters);
        progress.shut = true;
        readsPostedThroughClose = EachGoesOn(posters, before, 20);
    };
    poster->onUnload = [&] { postedThroughUnload = EachGoesOn(posters, Iterations(posters), 20); };

    auto core = std::make_unique<Core>(folder.executable());
    ASSERT_TRUE(core->Start());
    for (uint32_t handle = 1; handle <= kReadCalls; ++handle)
        ASSERT_EQ(poster->Post(MakeRequest(handle, EVENT_CLASS_1, kAddress)), POST_OK);
    ASSERT_TRUE(WaitUntil([&] { return readsInside.load() == kReadCalls && posters[0].iterations.load() > 100; }));

    FinishesWithin("Stop", std::chrono::seconds(60), [&] { core->Stop(); });
    progress.stopReturned = true;
    FinishesWithin("The core's destruction", std::chrono::seconds(60), [&] { core.reset(); });
    progress.destroyed = true;
    const bool postedAfterDestruction = EachGoesOn(posters, Iterations(posters), 1000);
    progress.end = true;
    pluginThread.join();
    ASSERT_TRUE(WaitUntil([&] { return readsInside.load() == 0; })) << "a Read call did not end";

    EXPECT_TRUE(readsPostedThroughClose);
    EXPECT_TRUE(postedThroughUnload);
    EXPECT_TRUE(postedAfterDestruction);
    for (size_t i = 0; i < posters.size(); ++i) {
        SCOPED_TRACE(i == 0 ? std::string("plugin thread") : "Read call " + std::to_string(i));
        for (int kind = 0; kind < kKinds; ++kind) {
            EXPECT_EQ(posters[i].notRefusedAfterShut[kind].load(), 0u) << kKindNames[kind] << " after posting shut";
            EXPECT_EQ(posters[i].notRefusedAfterStop[kind].load(), 0u) << kKindNames[kind] << " after Stop";
        }
    }
}

}  // namespace
