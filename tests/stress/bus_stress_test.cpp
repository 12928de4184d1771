// The whole bus under load, then a stop, then conservation: every event the
// bus accepted reached every plugin that should get it exactly once, in the
// order its thread posted it, with the poster's bytes; every payload a
// keeper kept was released and freed; nothing is left queued or kept; no
// poster was left blocked; the stop ended.
//
// Eight copies of stress_plugin.so (see stress_control.h): two posters of
// eight threads each posting the whole mix (events with and without
// payloads, broadcasts, events for nobody, requests with fresh handles,
// answers for live, unregistered and cancelled handles, cancels, releases
// of what they never kept), a flooder of two threads posting large payloads
// against a low queue bound, two receivers that answer Keep 0 (one pausing
// now and then, so the flood meets the bound), two keepers that release
// from their own threads (some during the call that delivered the
// payload), and an answerer that answers every request from its Read call.
//
// The suite runs the short form: two seconds of posting. The longer form is
// the same test with the posting time in seconds in ZV_STRESS_SECONDS, e.g.
//   ZV_STRESS_SECONDS=600 build-native/tests/stress/stress_tests
// (counts scale with it; the sanitizer builds take it too).
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "stress/stress_control.h"
#include "support/core_harness.h"
#include "support/log_capture.h"

using namespace zv;

namespace {

constexpr uint64_t kQueueBound = uint64_t{2} << 20;
constexpr auto kStopBound = std::chrono::seconds(60);

double PostingSeconds() {
    const char* text = std::getenv("ZV_STRESS_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0;
    return seconds > 0 ? seconds : 2.0;
}

// The test's own reference to one copy: opened before the core opens the
// same file, so the control block is set up first and read after Stop.
class StressCopy {
public:
    StressCopy(std::string name, const std::string& path) : name_(std::move(name)) {
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        auto block = reinterpret_cast<StressControlFunction>(dlsym(library_, STRESS_CONTROL_SYMBOL));
        if (block == nullptr) throw std::runtime_error("not the stress fixture: " + path);
        control_ = block();
    }
    ~StressCopy() { dlclose(library_); }
    StressCopy(const StressCopy&) = delete;
    StressCopy& operator=(const StressCopy&) = delete;

    stress::Control& control() const { return *control_; }
    const std::string& name() const { return name_; }
    bool posts() const { return control_->role == stress::Role::kPoster || control_->role == stress::Role::kFlooder; }
    bool takesEvents() const {
        return control_->role == stress::Role::kReceiver || control_->role == stress::Role::kKeeper;
    }

private:
    std::string name_;
    void* library_ = nullptr;
    stress::Control* control_ = nullptr;
};

size_t Count(const std::vector<std::string>& lines, const std::string& start) {
    size_t count = 0;
    for (const std::string& line : lines) count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
}

}  // namespace

TEST(BusStress, EveryAcceptedEventArrivesOnceInOrderAndEveryPayloadIsFreedOnce) {
    const double seconds = PostingSeconds();
    const auto postsPerThread = static_cast<uint64_t>(seconds * 2e6);
    const auto requestsPerThread = static_cast<uint64_t>(seconds * 100);

    // Before the core, which routes lines from the bus's threads to the
    // target active at Start, and outlived by it.
    LogCapture log;
    std::atomic<uint64_t> floodRefusals{0};
    CoreHarness bus;
    std::vector<std::unique_ptr<StressCopy>> copies;
    auto add = [&](const std::string& name, stress::Role role, uint32_t id) -> stress::Control& {
        copies.push_back(std::make_unique<StressCopy>(name, bus.folder().Install("stress_plugin", name)));
        stress::Control& control = copies.back()->control();
        control.role = role;
        control.id = id;
        return control;
    };
    for (uint32_t i = 0; i < 2; ++i) {
        stress::Control& poster = add(i == 0 ? "poster_a.so" : "poster_b.so", stress::Role::kPoster, 0x5100 + i);
        poster.threads = 8;
        poster.postsPerThread = postsPerThread;
        poster.requestsPerThread = requestsPerThread;
        poster.handleBase = 0x10000000u + i * 0x08000000u;
    }
    stress::Control& flooder = add("flooder.so", stress::Role::kFlooder, 0x5300);
    flooder.threads = 2;
    flooder.postsPerThread = postsPerThread;
    flooder.floodRefusals = &floodRefusals;
    add("receiver.so", stress::Role::kReceiver, 0x5400);
    stress::Control& slow = add("slow_receiver.so", stress::Role::kReceiver, 0x5500);
    // Paused a tenth of a second in every half, and on until the flood has
    // been refused: a sanitizer build on a loaded machine may not fill the
    // bound within the tenth (1,986 KiB of 2,048 once).
    slow.slowEveryMs = 400;
    slow.slowMs = 100;
    slow.slowAtMostMs = 1500;
    slow.floodRefusals = &floodRefusals;
    add("keeper_a.so", stress::Role::kKeeper, 0x5600);
    add("keeper_b.so", stress::Role::kKeeper, 0x5700);
    stress::Control& answerer = add("answerer.so", stress::Role::kAnswerer, 0x5800);
    // Once every plugin has closed (and the keepers released what they
    // kept), and before the bus frees what is left: nothing may be left.
    size_t keptAtUnload = 1, activeAtUnload = 1;
    answerer.onUnload = [&] {
        keptAtUnload = bus.core().bus.Holds().KeptPayloads();
        activeAtUnload = bus.core().bus.Waiters().ActiveWaiters();
    };

    bus.core().bus.SetLimits({kQueueBound, "test"});
    bus.Start();
    ASSERT_EQ(bus.core().plugins.size(), copies.size());

    const auto begin = std::chrono::steady_clock::now();
    for (auto& copy : copies) copy->control().go.store(true);
    uint64_t mostQueued = 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds)) {
        mostQueued = std::max(mostQueued, bus.core().bus.QueuedBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& copy : copies) copy->control().stopping.store(true);
    const double posted = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto stopBegin = std::chrono::steady_clock::now();
    bus.Stop();
    const auto stopTook = std::chrono::steady_clock::now() - stopBegin;
    EXPECT_LT(stopTook, kStopBound);

    // Every hold and every answer in flight ended with the plugins' last
    // releases; nothing is left on the bus, and every payload went back.
    EXPECT_EQ(keptAtUnload, 0u);
    EXPECT_EQ(activeAtUnload, 0u);
    EXPECT_EQ(bus.core().bus.Holds().KeptPayloads(), 0u);
    EXPECT_EQ(bus.core().bus.QueuedBytes(), 0u);
    EXPECT_EQ(bus.core().bus.Payloads().CachedBytes(), 0u);

    uint64_t threads = 0, accepted = 0, noMemory = 0, floodRefused = 0, floodAccepted = 0;
    for (auto& copy : copies) {
        stress::Control& control = copy->control();
        EXPECT_EQ(control.leftBlocked.load(), 0) << copy->name() << ": threads left inside the host callback";
        if (!copy->posts()) continue;
        for (size_t t = 0; t < control.logs.size(); ++t) {
            const stress::PosterLog& poster = control.logs[t];
            EXPECT_TRUE(poster.finished.load()) << copy->name() << " thread " << t;
            EXPECT_EQ(poster.wrongResults, 0u)
                << copy->name() << " thread " << t << ": first wrong result at stress_plugin.cpp:" << poster.firstWrong;
            ++threads;
            accepted += poster.acceptedPosts;
            noMemory += poster.noMemory;
            if (control.role == stress::Role::kFlooder) {
                floodRefused += poster.noMemory;
                floodAccepted += poster.acceptedPosts;
            }
        }
    }
    EXPECT_GE(threads, 16u);
    // The flood met the bound, and was not refused throughout.
    EXPECT_GT(floodRefused, 0u);
    EXPECT_GT(floodAccepted, 0u);

    // Conservation: what each plugin received from each poster thread is
    // exactly what that thread was told was accepted for its audience.
    uint64_t checked = 0;
    for (auto& receiverCopy : copies) {
        stress::Control& receiver = receiverCopy->control();
        EXPECT_EQ(receiver.badPayloads, 0u) << receiverCopy->name();
        for (auto& posterCopy : copies) {
            if (!posterCopy->posts()) continue;
            stress::Control& poster = posterCopy->control();
            for (size_t t = 0; t < poster.logs.size(); ++t) {
                const stress::PosterLog& sent = poster.logs[t];
                stress::Bits expected;
                if (receiverCopy->takesEvents()) expected.Add(sent.accepted[size_t(stress::Audience::kWrite)]);
                if (receiver.id != poster.id) expected.Add(sent.accepted[size_t(stress::Audience::kOthers)]);
                expected.Add(sent.accepted[size_t(stress::Audience::kAll)]);
                const stress::Reception& got = receiver.received[uint64_t{poster.id} << 32 | t];
                EXPECT_EQ(expected.Difference(got.seen), 0u)
                    << receiverCopy->name() << " from " << posterCopy->name() << " thread " << t << ": expected "
                    << expected.Count() << ", received " << got.seen.Count();
                EXPECT_EQ(got.duplicates, 0u) << receiverCopy->name() << " from " << posterCopy->name() << " " << t;
                EXPECT_EQ(got.outOfOrder, 0u) << receiverCopy->name() << " from " << posterCopy->name() << " " << t;
                checked += got.seen.Count();
            }
        }
    }
    uint64_t answersAccepted, answersHash;
    {
        std::lock_guard<std::mutex> hold(answerer.answerLock);
        answersAccepted = answerer.answersAccepted;
        answersHash = answerer.answersAcceptedHash;
    }
    EXPECT_GT(answerer.readCalls.load(), 0u);
    for (auto& copy : copies) {
        if (!copy->takesEvents()) continue;
        EXPECT_EQ(copy->control().answersSeen, answersAccepted) << copy->name();
        EXPECT_EQ(copy->control().answersHash, answersHash) << copy->name();
        checked += copy->control().answersSeen;
    }

    // Every payload a keeper kept was released once, unchanged, and the bus
    // never handed out an address a keeper still held.
    for (auto& copy : copies) {
        if (copy->control().role != stress::Role::kKeeper) continue;
        stress::Control& keeper = copy->control();
        std::lock_guard<std::mutex> hold(keeper.keepLock);
        EXPECT_GT(keeper.kept, 0u) << copy->name();
        EXPECT_GT(keeper.releasedInCall, 0u) << copy->name();
        EXPECT_EQ(keeper.released, keeper.kept) << copy->name();
        EXPECT_EQ(keeper.releaseRefused, 0u) << copy->name();
        EXPECT_EQ(keeper.keptTwice, 0u) << copy->name();
        EXPECT_EQ(keeper.changedWhileKept, 0u) << copy->name();
    }

    // Each episode of refused posts is told once, and its end once.
    const auto warnings = log.At(wxLOG_Warning);
    const auto messages = log.At(wxLOG_Message);
    const size_t episodes = Count(warnings, "event queue full");
    const size_t ended = Count(messages, "event queue has room again");
    EXPECT_GE(episodes, 1u);
    EXPECT_LE(ended, episodes);
    EXPECT_GE(ended + 1, episodes);

    std::printf(
        "stress: %llu posting threads for %.1f s: %llu posts accepted (%.0f a second), %llu refused for "
        "memory; %llu deliveries checked; %zu episodes of a full queue; most queued %llu KiB of %llu; "
        "stop took %.2f s\n",
        static_cast<unsigned long long>(threads), posted, static_cast<unsigned long long>(accepted), accepted / posted,
        static_cast<unsigned long long>(noMemory), static_cast<unsigned long long>(checked), episodes,
        static_cast<unsigned long long>(mostQueued >> 10), static_cast<unsigned long long>(kQueueBound >> 10),
        std::chrono::duration<double>(stopTook).count());
}
