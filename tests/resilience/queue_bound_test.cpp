// A flood against a receiver that holds delivery up, under a low queue
// bound: posts beyond the bound are refused with POST_NO_MEMORY, the
// operator is told once per episode which plugin holds delivery up, and
// once the receiver lets go everything accepted is delivered, the log says
// the queue has room again, and posts are accepted again.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/core_harness.h"
#include "support/log_capture.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint64_t kBound = uint64_t{4} << 20;
constexpr size_t kPayloadBytes = 16 * 1024;
constexpr int kFlooders = 4;
// Far more than the bound holds: without a bound the flood is all accepted.
constexpr int kMostPostsPerFlooder = 2000;
constexpr auto kDrain = std::chrono::seconds(60);

struct Flood {
    std::vector<std::string> accepted;
    uint64_t refused = 0;
};

// Posts from several threads until each has been refused a few times (or
// has posted its most), as several flooding plugins would.
Flood FloodFromThreads(CoreHarness& bus, int episode) {
    Flood flood;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < kFlooders; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::string> accepted;
            uint64_t refused = 0;
            for (int i = 0; i < kMostPostsPerFlooder && refused < 50; ++i) {
                std::string text = "flood " + std::to_string(episode) + " " + std::to_string(t) + " ";
                text += std::to_string(i);
                text.resize(kPayloadBytes, '.');
                const int32_t result = bus.Post(MakeEvent(7, EVENT_CLASS_0, 0, text));
                if (result == POST_OK) accepted.push_back(text.substr(0, text.find('.')));
                if (result == POST_NO_MEMORY) ++refused;
            }
            std::lock_guard<std::mutex> hold(lock);
            flood.accepted.insert(flood.accepted.end(), accepted.begin(), accepted.end());
            flood.refused += refused;
        });
    }
    for (std::thread& thread : threads) thread.join();
    return flood;
}

// What a receiver got of the flood, recorded by its hook.
class FloodLog {
public:
    void Record(const WriteRequest& request) {
        if (request.Data == nullptr) return;
        const std::string text(static_cast<const char*>(request.Data), request.Length);
        if (text.rfind("flood ", 0) != 0) return;
        std::lock_guard<std::mutex> hold(lock_);
        texts_.push_back(text.substr(0, text.find('.')));
    }
    // Of one episode, with how often each came.
    std::multiset<std::string> Of(int episode) {
        const std::string prefix = "flood " + std::to_string(episode) + " ";
        std::lock_guard<std::mutex> hold(lock_);
        std::multiset<std::string> of;
        for (const std::string& text : texts_)
            if (text.rfind(prefix, 0) == 0) of.insert(text);
        return of;
    }

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
};

size_t WritesCarrying(ProbeControl& probe, const std::string& text) {
    size_t count = 0;
    for (const ProbeCall& call : probe.CallsOf(ENTRY_KIND_WRITE)) count += AsText(call.payload) == text ? 1 : 0;
    return count;
}

constexpr const char* kFullStart = "event queue full (";
constexpr const char* kFullEnd =
    " MiB queued, limit 4.0 MiB): events are refused with POST_NO_MEMORY until it drains; delivery is held up by "
    "plugin held_up.so";
constexpr const char* kRoomStart = "event queue has room again: ";

bool IsFullWarning(const std::string& line) {
    const std::string end = kFullEnd;
    return line.rfind(kFullStart, 0) == 0 && line.size() > end.size() &&
           line.compare(line.size() - end.size(), end.size(), end) == 0;
}

// The count of refused posts a "room again" message gives; -1 for another line.
long long RefusedIn(const std::string& line) {
    long long refused = -1;
    unsigned seconds = 0, tenths = 0;
    char rest = 0;
    const std::string format = std::string(kRoomStart) + "%lld events were refused in %u.%1u s%c";
    if (std::sscanf(line.c_str(), format.c_str(), &refused, &seconds, &tenths, &rest) != 3) return -1;
    return refused;
}

size_t FullWarnings(LogCapture& log) {
    size_t count = 0;
    for (const std::string& line : log.At(wxLOG_Warning)) count += IsFullWarning(line);
    return count;
}

std::vector<long long> RoomMessages(LogCapture& log) {
    std::vector<long long> counts;
    for (const std::string& line : log.At(wxLOG_Message))
        if (RefusedIn(line) >= 0) counts.push_back(RefusedIn(line));
    return counts;
}

}  // namespace

TEST(QueueBound, AFloodBeyondTheBoundIsRefusedToldOncePerEpisodeAndAcceptedAgainOnceDrained) {
    // Before Start: lines from the bus's threads go to the target active then.
    LogCapture log;
    CoreHarness bus;
    std::atomic<bool> holdUp{false};
    FloodLog heldUpGot, otherGot;
    ProbeControl& heldUp = bus.AddProbe("held_up.so", 1);
    heldUp.onWrite = [&](const WriteRequest& request) -> uint32_t {
        if (request.Length >= 4 && std::memcmp(request.Data, "hold", 4) == 0)
            WaitUntil([&] { return !holdUp.load(); }, kDrain);
        heldUpGot.Record(request);
        return 0;
    };
    ProbeControl& other = bus.AddProbe("other.so", 2);
    other.onWrite = [&](const WriteRequest& request) -> uint32_t {
        otherGot.Record(request);
        return 0;
    };
    bus.core().bus.SetLimits({kBound, "test"});
    bus.Start();

    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE("episode " + std::to_string(episode));
        holdUp = true;
        const std::string hold = "hold " + std::to_string(episode);
        ASSERT_EQ(bus.Post(MakeEvent(7, EVENT_CLASS_0, 0, hold)), POST_OK);
        ASSERT_TRUE(WaitUntil([&] { return WritesCarrying(heldUp, hold) == 1; }));

        const Flood flood = FloodFromThreads(bus, episode);
        ASSERT_GT(flood.refused, 0u) << flood.accepted.size() << " posts accepted, none refused";
        // The bound holds the flood, not more.
        EXPECT_LE(flood.accepted.size() * (kPayloadBytes + sizeof(EventRecord)), kBound);
        EXPECT_EQ(FullWarnings(log), static_cast<size_t>(episode)) << testing::PrintToString(log.At(wxLOG_Warning));
        EXPECT_EQ(RoomMessages(log).size(), static_cast<size_t>(episode - 1));

        holdUp = false;
        // Everything accepted arrives, once, at both receivers.
        const std::multiset<std::string> accepted(flood.accepted.begin(), flood.accepted.end());
        ASSERT_TRUE(WaitUntil([&] { return otherGot.Of(episode).size() == accepted.size(); }, kDrain));
        ASSERT_TRUE(bus.Fence());
        EXPECT_EQ(heldUpGot.Of(episode), accepted);
        EXPECT_EQ(otherGot.Of(episode), accepted);
        EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()).size(), accepted.size());

        // The end of the episode is told, with the count of refused posts.
        ASSERT_TRUE(WaitUntil([&] { return RoomMessages(log).size() == static_cast<size_t>(episode); }));
        EXPECT_EQ(RoomMessages(log).back(), static_cast<long long>(flood.refused));

        // And posts are taken again.
        const std::string after = "after " + std::to_string(episode);
        EXPECT_EQ(bus.Post(MakeEvent(7, EVENT_CLASS_0, 0, after)), POST_OK);
        ASSERT_TRUE(bus.Fence());
        EXPECT_EQ(WritesCarrying(other, after), 1u);
    }
    for (const std::string& line : log.At(wxLOG_Warning)) std::printf("warning: %s\n", line.c_str());
    for (const std::string& line : log.At(wxLOG_Message)) std::printf("message: %s\n", line.c_str());
}
