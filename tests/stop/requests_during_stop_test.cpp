// Requests posted while the core stops, from a Close and from a plugin's
// thread, are refused, and no Read call begins in a plugin once its Close
// has begun: fan-outs under way when posting shuts finish, and the calls
// they started reach the plugin, before the first Close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/core_harness.h"
#include "support/deadline.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kAskerId = 1;
constexpr uint32_t kReaderId = 2;
constexpr uint32_t kRequestClass = EVENT_CLASS_1;
constexpr int kReaderMask = 1;
constexpr uint32_t kFirstThreadHandle = 1000;
constexpr uint32_t kCloseRequests = 20;

struct Asked {
    int32_t result;
    bool afterShut;  // posted once the asker's Close had begun
};

// The asker's thread: one request for the reader every 200 microseconds,
// each on a handle of its own, until told to end.
class Asking {
public:
    void Run(ProbeControl& asker, const std::atomic<bool>& shut, const std::atomic<bool>& end) {
        for (uint32_t handle = kFirstThreadHandle; !end.load(); ++handle) {
            const bool afterShut = shut.load();
            const int32_t result = asker.Post(MakeRequest(handle, kRequestClass, 0));
            {
                std::lock_guard<std::mutex> hold(lock_);
                asked_.push_back({result, afterShut});
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock_);
        return asked_.size();
    }
    // Returns once the thread has asked count more times than now.
    bool GoesOn(size_t count) {
        const size_t from = Count();
        return WaitUntil([&] { return Count() >= from + count; });
    }
    std::vector<Asked> All() {
        std::lock_guard<std::mutex> hold(lock_);
        return asked_;
    }

private:
    std::mutex lock_;
    std::vector<Asked> asked_;
};

TEST(RequestsDuringStop, AreRefusedAndNoReadBeginsAfterTheReadersClose) {
    CoreHarness bus;
    // The asker's name puts it first in the table: its Close comes before
    // the reader's.
    ProbeControl& asker = bus.AddProbe("videzodu_asker.so", kAskerId);
    asker.info.TakesEvents = 0;
    ProbeControl& reader = bus.AddProbe("reader.so", kReaderId);
    std::memset(reader.info.SubscriptionMasks, 0, sizeof reader.info.SubscriptionMasks);
    reader.info.SubscriptionMasks[kReaderMask] = 0xFFFFFFFFu;
    reader.info.TakesRequests = 1;

    Asking asking;
    std::thread askingThread;
    std::atomic<bool> shut{false}, end{false};
    std::vector<int32_t> fromClose;
    bool askedThroughStop = true;
    asker.onOpen = [&] { askingThread = std::thread([&] { asking.Run(asker, shut, end); }); };
    asker.onClose = [&] {
        shut = true;
        for (uint32_t handle = 1; handle <= kCloseRequests; ++handle)
            fromClose.push_back(asker.Post(MakeRequest(handle, kRequestClass, 0)));
        askedThroughStop = asking.GoesOn(5) && askedThroughStop;
    };
    // The reader takes its time to close and unload, as one that ends its
    // calls would: requests keep coming meanwhile.
    reader.onClose = [&] { askedThroughStop = asking.GoesOn(20) && askedThroughStop; };
    reader.onUnload = [&] { askedThroughStop = asking.GoesOn(5) && askedThroughStop; };

    bus.Start();
    ASSERT_TRUE(WaitUntil([&] { return reader.CallsOf(ENTRY_KIND_READ).size() >= 50; }));
    FinishesWithin("Stop", std::chrono::seconds(60), [&] { bus.Stop(); });
    end = true;
    askingThread.join();

    EXPECT_TRUE(askedThroughStop) << "the asking thread stalled";
    for (int32_t result : fromClose) EXPECT_EQ(result, POST_DROPPED) << "a request posted from Close";
    unsigned notRefusedAfterShut = 0;
    for (const Asked& asked : asking.All())
        if (asked.afterShut && asked.result != POST_DROPPED) ++notRefusedAfterShut;
    EXPECT_EQ(notRefusedAfterShut, 0u) << "requests accepted from the asking thread after Stop had shut posting";

    // By the order the calls came in, not the journal's: a Read that came
    // in first may be journaled after the Close.
    const std::vector<ProbeCall> closes = reader.CallsOf(ENTRY_KIND_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    unsigned readsAfterClose = 0;
    for (const ProbeCall& call : reader.CallsOf(ENTRY_KIND_READ))
        if (call.entered > closes[0].entered) ++readsAfterClose;
    EXPECT_EQ(readsAfterClose, 0u) << "Read calls began in the reader after its Close";
}

}  // namespace
