/*
 * Takes a fixed set of threads through posting rounds, with one mutex and one condition variable
 * for start, finish and shutdown. Run stores the orders and raises the round number; each thread
 * copies the orders, posts without the lock, then adds its refusals and reports itself finished.
 * Calls to Run must not overlap, since each resets the finished count.
 */
#include "posting_threads.h"

#include <cstring>

#include "clock.h"
#include "core_driver.h"

namespace zv::bench {

PostingThreads::PostingThreads(unsigned count, SenderFactory factory) : count_(count) {
    threads_.reserve(count);
    // threads_ is declared last, so the lock and counters these threads use already exist.
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back(&PostingThreads::Body, this, i, factory);
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return ready_ == count; });
}

PostingThreads::~PostingThreads() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    // Threads look at stopping_ between rounds, so one that is still posting completes its share
    // before join returns.
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void PostingThreads::Run(const RoundOrders& orders) {
    std::unique_lock<std::mutex> hold(lock_);
    orders_ = orders;
    finished_ = 0;
    ++round_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return finished_ == count_; });
}

uint64_t PostingThreads::refused() {
    std::lock_guard<std::mutex> hold(lock_);
    return refused_;
}

void PostingThreads::Body(unsigned index, SenderFactory factory) {
    Sender send = factory(index);
    std::vector<uint8_t> buffer;
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    ++ready_;
    changed_.notify_all();
    for (;;) {
        changed_.wait(hold, [&] { return stopping_ || round_ != seen; });
        if (stopping_) break;
        seen = round_;
        const RoundOrders orders = orders_;
        hold.unlock();

        // The buffer only grows: after 4096 bytes, a payload of 64 reuses its front.
        if (buffer.size() < orders.payload) buffer.assign(orders.payload, 0xA5);
        EventRecord record;
        std::memset(&record, 0, sizeof record);
        record.Size = sizeof record;
        record.Version = 1;
        record.Source = kPosterId;
        record.Flags = EVENT_CLASS_0;
        record.Address = BENCH_EVENT_ADDRESS;
        if (orders.payload != 0) {
            record.Data = buffer.data();
            record.Length = orders.payload;
        }
        uint64_t refused = 0;
        int64_t deadline = NowNs();
        for (uint64_t i = 0; i < orders.perThread; ++i) {
            if (orders.pacingNs != 0) {
                // Counted from the previous deadline, so a late post does not shift later ones: at
                // 1000 ns they stay at 1000, 2000, 3000 from the start.
                deadline += orders.pacingNs;
                SleepUntilNs(deadline);
            }
            if (orders.stamp) {
                const int64_t now = NowNs();
                std::memcpy(record.Body, &now, sizeof now);
            }
            if (!send(record)) ++refused;
        }

        hold.lock();
        refused_ += refused;
        // Idle threads wait on the same condition, so waking just one waiter could miss Run.
        if (++finished_ == count_) changed_.notify_all();
    }
    hold.unlock();
    send = nullptr;  // destroyed on this thread
}

}  // namespace zv::bench
