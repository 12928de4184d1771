// Readers on several threads while events, requests, holds and releases
// flow, and on through the core's stop and destruction: every reading is
// whole, no counter ever goes back, and once the core is gone every call
// answers -1. Under ThreadSanitizer this is the test of the readers' side.
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "statistics_reading.h"
#include "support/core_harness.h"
#include "support/records.h"
#include "support/wait.h"

namespace {

constexpr uint32_t kKeeperId = 0xD001u;
constexpr uint32_t kAnswererId = 0xD002u;
constexpr int kPosters = 2;
constexpr int kReaders = 4;

int EventsPerPoster() {
    // ZV_STATISTICS_EVENTS raises the count for a longer run.
    const char* events = std::getenv("ZV_STATISTICS_EVENTS");
    return events != nullptr && std::atoi(events) > 0 ? std::atoi(events) : 2000;
}

// The counters of one reading that may never go back.
std::vector<uint64_t> Monotonic(const Reading& reading) {
    const CoreStatistics& c = reading.core;
    std::vector<uint64_t> values = {c.UptimeMillis,  c.EventsPosted,    c.EventsDelivered, c.DeliveryCalls,
                                    c.PostsDropped,  c.PostsRefused,    c.RequestsPosted,  c.RequestsFannedOut,
                                    c.CancelsPosted, c.ReleasesPosted,  c.DeliveryPasses,  c.QueueHighWater,
                                    c.HandlesUsed,   c.HandlesCancelled};
    for (const PluginStatistics& plugin : reading.plugins) {
        for (uint64_t calls : plugin.Calls) values.push_back(calls);
        values.push_back(plugin.DeliveryNanos);
    }
    return values;
}

struct ReaderOutcome {
    uint64_t whole = 0;    // readings of a running core
    uint64_t refused = 0;  // -1 once the core was gone
    std::string fault;     // the first inconsistency seen
};

}  // namespace

TEST(StatisticsReaders, ReadersOnSeveralThreadsWhileTrafficFlowsAndTheCoreGoes) {
    auto bus = std::make_unique<CoreHarness>();
    StatisticsReader reader(bus->folder().Install("statistics_reader", "reader.so"));
    ProbeControl& keeper = bus->AddProbe("k.so", kKeeperId);
    // Keeps every payload and releases the one before, from the delivery
    // thread, as the echo example does.
    std::atomic<void*> previous{nullptr};
    keeper.onWrite = [&](const WriteRequest& request) -> uint32_t {
        if (void* last = previous.exchange(request.Data)) keeper.Post(MakeRelease(kKeeperId, last));
        return request.Data != nullptr ? 1 : 0;
    };
    ProbeControl& answerer = bus->AddProbe("a.so", kAnswererId);
    answerer.info.TakesEvents = 0;
    answerer.info.TakesRequests = 1;
    bus->Start();
    const ReadStatisticsFunction read = reader.Function();
    ASSERT_NE(read, nullptr);

    std::atomic<bool> coreGone{false};
    std::vector<ReaderOutcome> outcomes(kReaders);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            ReaderOutcome& outcome = outcomes[r];
            std::map<uint32_t, size_t> order;
            std::vector<uint64_t> last;
            // Until it has seen the core gone a few times; bounded.
            for (int i = 0; i < 2'000'000 && outcome.refused < 3; ++i) {
                const bool gone = coreGone.load();
                const Reading reading = ReadAll(read, 4);
                if (reading.result < 0) {
                    if (gone) ++outcome.refused;
                    last.clear();  // a stopped core starts no new series here
                    continue;
                }
                ++outcome.whole;
                if (gone && outcome.fault.empty()) outcome.fault = "a reading after the core was destroyed";
                if (reading.core.EventsDelivered > reading.core.DeliveryPasses && outcome.fault.empty())
                    outcome.fault = "more events delivered than taken off the queue";
                if (reading.plugins.size() != 3) continue;  // still loading
                const std::vector<uint64_t> values = Monotonic(reading);
                for (size_t v = 0; v < last.size() && v < values.size(); ++v)
                    if (values[v] < last[v] && outcome.fault.empty())
                        outcome.fault = "counter " + std::to_string(v) + " went back";
                last = values;
            }
        });
    }

    const int perPoster = EventsPerPoster();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            const std::string payload(64, static_cast<char>('0' + p));
            for (int i = 0; i < perPoster; ++i) {
                bus->Post(MakeEvent(0x100u + p, EVENT_CLASS_0, 0, payload));
                if (i % 20 == 0) bus->Post(MakeRequest(0x300u + p, EVENT_CLASS_1, 0));
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    ASSERT_TRUE(bus->Fence());
    const Reading end = ReadAll(read);
    ASSERT_EQ(end.result, 3);
    // The status document, the events, the fence.
    EXPECT_EQ(end.core.EventsPosted, 1u + kPosters * perPoster + 1u);
    EXPECT_EQ(end.core.RequestsPosted, static_cast<uint64_t>(kPosters * ((perPoster + 19) / 20)));
    EXPECT_EQ(end.Of(kKeeperId).Calls[ENTRY_KIND_WRITE], static_cast<uint64_t>(kPosters * perPoster));
    EXPECT_EQ(end.core.ReleasesPosted, static_cast<uint64_t>(kPosters * perPoster - 1));

    bus->Stop();
    bus.reset();
    coreGone.store(true);
    for (std::thread& thread : readers) thread.join();
    for (const ReaderOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.fault, "");
        EXPECT_GT(outcome.whole, 0u);
        EXPECT_EQ(outcome.refused, 3u);
    }
}
