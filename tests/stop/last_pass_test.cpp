// The delivery thread's last pass at Stop: it delivers exactly what was
// queued when posting shut, and it ends however fast plugins post. From that
// moment events, answers and requests are refused at once, while releases
// and cancellations are still carried out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/core_harness.h"
#include "support/deadline.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kPosterId = 1;
constexpr uint32_t kReceiverId = 2;
constexpr uint32_t kEventAddress = 0x1;
// Generous: the last pass of a full queue to a slow receiver, under a
// sanitizer, on two cores.
constexpr auto kStopLimit = std::chrono::seconds(60);

// A small queue, so that the backlog a flood leaves for the last pass stays
// small however far posters outrun delivery.
const QueueLimits kSmallQueue{uint64_t{2} << 20, "test"};

void SpinFor(std::chrono::microseconds cost) {
    const auto until = std::chrono::steady_clock::now() + cost;
    while (std::chrono::steady_clock::now() < until) {
    }
}

struct Numbered {
    uint32_t poster;
    uint32_t sequence;
};

// One thread of the flooding plugin: posts numbered events until told to
// end, and notes which were accepted.
struct FloodThread {
    std::vector<uint32_t> accepted;
    std::atomic<bool> sawDropped{false};
    unsigned acceptedAfterDropped = 0;
    std::thread thread;

    void Run(ProbeControl& plugin, uint32_t index, std::chrono::microseconds pause, const std::atomic<bool>& end) {
        for (uint32_t sequence = 0; !end.load(std::memory_order_relaxed); ++sequence) {
            SpinFor(pause);
            const Numbered payload{index, sequence};
            const int32_t result = plugin.Post(
                MakeRecord(kPosterId, EVENT_CLASS_0, kEventAddress, &payload, static_cast<uint32_t>(sizeof payload)));
            if (result == POST_OK) {
                accepted.push_back(sequence);
                if (sawDropped.load(std::memory_order_relaxed)) ++acceptedAfterDropped;
            } else if (result == POST_DROPPED) {
                sawDropped.store(true, std::memory_order_relaxed);
            }
        }
    }
};

struct FloodCase {
    const char* name;
    unsigned threads;
    std::chrono::microseconds posterPause;   // before each post
    std::chrono::microseconds receiverCost;  // per Write
};

void PrintTo(const FloodCase& flood, std::ostream* out) { *out << flood.name; }

class FloodThroughStop : public testing::TestWithParam<FloodCase> {};

// The flooding plugin's threads post until its Close, which first waits
// until every one of them has been refused (posting has shut while they
// post) and then joins them.
TEST_P(FloodThroughStop, EveryAcceptedEventIsDeliveredOnceInPostingOrderAndStopEnds) {
    const FloodCase& flood = GetParam();
    CoreHarness bus;
    bus.core().bus.SetLimits(kSmallQueue);
    ProbeControl& poster = bus.AddProbe("poster.so", kPosterId);
    poster.info.TakesEvents = 0;
    ProbeControl& receiver = bus.AddProbe("receiver.so", kReceiverId);

    std::vector<FloodThread> threads(flood.threads);
    std::vector<std::vector<uint32_t>> delivered(flood.threads);
    std::atomic<size_t> deliveredCount{0};
    std::atomic<bool> end{false};
    bool allRefusedBeforeClose = false;
    receiver.onWrite = [&](const WriteRequest& request) -> uint32_t {
        Numbered payload;
        if (request.Source == kPosterId && request.Length == sizeof payload) {
            std::memcpy(&payload, request.Data, sizeof payload);
            if (payload.poster < delivered.size()) delivered[payload.poster].push_back(payload.sequence);
            deliveredCount.fetch_add(1, std::memory_order_relaxed);
        }
        SpinFor(flood.receiverCost);
        receiver.Reset();  // a flood would fill memory with the journal
        return 0;
    };
    poster.onOpen = [&] {
        for (uint32_t i = 0; i < flood.threads; ++i)
            threads[i].thread = std::thread([&, i] { threads[i].Run(poster, i, flood.posterPause, end); });
    };
    poster.onClose = [&] {
        allRefusedBeforeClose = WaitUntil([&] {
            for (FloodThread& thread : threads)
                if (!thread.sawDropped.load()) return false;
            return true;
        });
        end = true;
        for (FloodThread& thread : threads) thread.thread.join();
    };

    bus.Start();
    ASSERT_TRUE(WaitUntil([&] { return deliveredCount.load() >= 2000; }));
    FinishesWithin("Stop", kStopLimit, [&] { bus.Stop(); });

    EXPECT_TRUE(allRefusedBeforeClose) << "posting was still open when Close came";
    for (uint32_t i = 0; i < flood.threads; ++i) {
        SCOPED_TRACE("poster thread " + std::to_string(i));
        EXPECT_GT(threads[i].accepted.size(), 0u);
        EXPECT_EQ(threads[i].acceptedAfterDropped, 0u) << "accepted again after posting had shut";
        EXPECT_EQ(delivered[i].size(), threads[i].accepted.size());
        // Exactly the accepted events, each once, in posting order.
        EXPECT_TRUE(delivered[i] == threads[i].accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FloodThroughStop,
    testing::Values(
        // Delivery keeps up: the queue is often empty when posting shuts.
        FloodCase{"OneThreadThatDeliveryKeepsUpWith", 1, std::chrono::microseconds(20), std::chrono::microseconds(0)},
        FloodCase{"OneThreadAsFastAsItCan", 1, std::chrono::microseconds(0), std::chrono::microseconds(0)},
        FloodCase{"TwoThreadsOutrunningASlowReceiver", 2, std::chrono::microseconds(0), std::chrono::microseconds(20)}),
    [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

TEST(LastPass, AChainOfEventsEachPostedFromTheWriteOfTheOneBeforeEndsWithIt) {
    CoreHarness bus;
    ProbeControl& chain = bus.AddProbe("chain.so", kPosterId);
    const std::string link = "link";
    std::atomic<unsigned> delivered{0};
    unsigned accepted = 0;
    int32_t lastResult = POST_OK;
    chain.onWrite = [&](const WriteRequest& request) -> uint32_t {
        if (std::string(static_cast<const char*>(request.Data), request.Length) == link) {
            delivered.fetch_add(1, std::memory_order_relaxed);
            lastResult = chain.Post(MakeEvent(kPosterId, EVENT_CLASS_0, kEventAddress, link));
            if (lastResult == POST_OK) ++accepted;
        }
        chain.Reset();
        return 0;
    };
    bus.Start();
    ASSERT_EQ(bus.Post(MakeEvent(kPosterId, EVENT_CLASS_0, kEventAddress, link)), POST_OK);
    ASSERT_TRUE(WaitUntil([&] { return delivered.load() >= 1000; }));
    FinishesWithin("Stop", kStopLimit, [&] { bus.Stop(); });

    // The first link came from the test, every later one from a Write.
    EXPECT_EQ(delivered.load(), accepted + 1);
    EXPECT_EQ(lastResult, POST_DROPPED) << "the chain ended some other way than by the stop";
}

TEST(LastPass, PostsFromCloseAreRefusedAtOnceButReleasesAndCancellationsAreCarriedOut) {
    constexpr uint32_t kAnswerer = 9;
    constexpr uint32_t kKeptHandle = 71;  // its answer is kept until the keeper's Close
    constexpr uint32_t kFreeHandle = 72;  // no answer in flight
    CoreHarness bus;
    // The asking plugin's name puts it first: its Close runs before the
    // keeper's, while the answer is still kept.
    ProbeControl& asking = bus.AddProbe("videzodu_asking.so", 1);
    asking.info.TakesEvents = 0;
    ProbeControl& keeper = bus.AddProbe("keeper.so", 2);
    std::atomic<void*> kept{nullptr};
    keeper.onWrite = [&](const WriteRequest& request) -> uint32_t {
        if (request.Handle != kKeptHandle) return 0;
        kept = request.Data;
        return 1;
    };
    const std::string second = "second answer", other = "answer on a free handle";
    int32_t answerInFlight = 12345, answerFree = 12345, request = 12345, cancel = 12345;
    asking.onClose = [&] {
        answerInFlight = asking.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, kEventAddress, second, kKeptHandle));
        answerFree = asking.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, kEventAddress, other, kFreeHandle));
        request = asking.Post(MakeRequest(kFreeHandle, EVENT_CLASS_0, 0));
        cancel = asking.Post(MakeCancel(kKeptHandle));
    };
    int32_t release = 12345;
    size_t holdsAfterRelease = 99, keptAfterRelease = 99;
    bool handleInFlightAfterRelease = true;
    keeper.onClose = [&] {
        release = keeper.Post(MakeRelease(2, kept.load()));
        holdsAfterRelease = bus.core().bus.Holds().CountHolds(kept.load());
        keptAfterRelease = bus.core().bus.Holds().KeptPayloads();
        handleInFlightAfterRelease = bus.core().bus.Waiters().InFlight(kKeptHandle);
    };

    bus.Start();
    ASSERT_EQ(bus.Post(MakeRequest(kKeptHandle, EVENT_CLASS_0, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeRequest(kFreeHandle, EVENT_CLASS_0, 0)), POST_OK);
    ASSERT_EQ(bus.Post(MakeEvent(kAnswerer, EVENT_CLASS_0, kEventAddress, "first answer", kKeptHandle)), POST_OK);
    ASSERT_TRUE(bus.Fence());
    ASSERT_NE(kept.load(), nullptr);
    ASSERT_TRUE(bus.core().bus.Waiters().InFlight(kKeptHandle));
    FinishesWithin("Stop", kStopLimit, [&] { bus.Stop(); });

    EXPECT_EQ(answerInFlight, POST_DROPPED) << "an answer behind one in flight";
    EXPECT_EQ(answerFree, POST_DROPPED) << "an answer on a free handle";
    EXPECT_EQ(request, POST_DROPPED);
    EXPECT_EQ(cancel, POST_OK);
    EXPECT_EQ(release, POST_OK);
    EXPECT_EQ(holdsAfterRelease, 0u);
    EXPECT_EQ(keptAfterRelease, 0u) << "the released payload was not freed";
    EXPECT_FALSE(handleInFlightAfterRelease) << "the released answer did not give its handle back";
    for (const ProbeCall& call : keeper.CallsOf(ENTRY_KIND_WRITE)) {
        EXPECT_NE(AsText(call.payload), second);
        EXPECT_NE(AsText(call.payload), other);
    }
}

}  // namespace
