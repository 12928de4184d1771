/*
 * Measures what the machine manages without a bus: allocating and copying, starting threads,
 * waking a waiter, passing records through a lock-free queue, and loading libraries. The functions
 * share no state, and each cleans up its own threads or handles before it returns normally. The
 * threaded ones hold their workers at a gate, flag or barrier before timing, and the finishing
 * thread stamps the end itself, so the time to join is left out.
 */
#include "machine_limits.h"

#include <benchmark/benchmark.h>
#include <concurrentqueue/concurrentqueue.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "clock.h"
#include "threads/thread.h"
#include "zizuvavizav_plugin.h"

namespace zv::bench {

namespace {

// Holds workers until Open, then lets them all go at once.
class StartGate {
public:
    void Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate covers a worker that arrives after Open: it finds open_ set and passes
        // without needing a notification.
        opened_.wait(hold, [&] { return open_; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            open_ = true;
        }
        // Notified after the lock is released, so a woken worker does not run straight into a
        // mutex still held here.
        opened_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Fewer records than this make a run of the queue too short to time.
constexpr uint64_t kMinimumQueueRecords = 200000;
constexpr int kQueuePasses = 2;

// Eases a spinning thread on x86; on other architectures it compiles to nothing and the loop spins
// at full speed.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

double MallocCopyFreeBytesPerSecond(uint32_t size, unsigned threads, uint64_t perThread) {
    StartGate gate;
    std::vector<int64_t> finished(threads, 0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Filled before the gate, so the page faults and the cost of writing the source stay
            // out of the timed loop.
            std::vector<uint8_t> source(size, 0xA5);
            gate.Wait();
            for (uint64_t i = 0; i < perThread; ++i) {
                void* copy = std::malloc(size);
                // The pointer escapes here, and the clobber below makes the copied bytes count as
                // read. Without the two, the compiler could drop the malloc, memcpy and free
                // altogether.
                benchmark::DoNotOptimize(copy);
                std::memcpy(copy, source.data(), size);
                benchmark::ClobberMemory();
                std::free(copy);
            }
            finished[t] = NowNs();
        });
    }
    SleepForNs(kNsPerMs);  // every worker at the gate
    const int64_t started = NowNs();
    gate.Open();
    for (std::thread& worker : workers) worker.join();
    // The slowest worker decides the elapsed time.
    const int64_t elapsed = *std::max_element(finished.begin(), finished.end()) - started;
    // With 1024 bytes, 4 threads and 1000 rounds each, 4,096,000 bytes in 1,000,000 ns give
    // 4.096e9 bytes per second.
    return static_cast<double>(size) * static_cast<double>(perThread * threads) * kNsPerSecond /
           static_cast<double>(elapsed);
}

namespace {

struct DetachedCount {
    std::atomic<uint64_t> started{0};
    std::atomic<int64_t> last{0};
    uint64_t count = 0;
};

void* CountOneStart(void* context) {
    auto* counting = static_cast<DetachedCount*>(context);
    // fetch_add returns the old value, so exactly one body sees the full count: with count 3 it
    // gets 2, and 2 + 1 matches. That body stamps the end, whatever order the threads ran in.
    if (counting->started.fetch_add(1, std::memory_order_acq_rel) + 1 == counting->count)
        counting->last.store(NowNs(), std::memory_order_release);
    return nullptr;
}

}  // namespace

// count must be at least 1: with 0 no body would store last, and the wait below would not end.
double DetachedThreadsPerSecond(uint64_t count) {
    DetachedCount counting;
    counting.count = count;
    const int64_t begun = NowNs();
    for (uint64_t i = 0; i < count; ++i)
        if (!threads::start_detached(&CountOneStart, &counting)) throw std::runtime_error("a thread was refused");
    while (counting.last.load(std::memory_order_acquire) == 0) SleepForNs(100 * kNsPerUs);
    const int64_t elapsed = counting.last.load() - begun;
    // The counters live on this stack: let the last bodies return first.
    SleepForNs(20 * kNsPerMs);
    return static_cast<double>(count) * kNsPerSecond / static_cast<double>(elapsed);
}

std::vector<int64_t> ConditionWakeLatencies(int64_t periodNs, uint64_t samples) {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t posted = 0;
    int64_t stamp = 0;
    std::vector<int64_t> latencies;
    latencies.reserve(samples);
    bool waiting = false;

    std::thread waiter([&] {
        std::unique_lock<std::mutex> hold(lock);
        // Set under the mutex, which this thread gives up only inside wait. Once the posting side
        // has seen the flag, the waiter is therefore already waiting for the first post.
        waiting = true;
        changed.notify_all();
        uint64_t seen = 0;
        while (seen < samples) {
            while (posted == seen) changed.wait(hold);
            const int64_t woken = NowNs();
            // Catches up with posted instead of adding one. If posted moves from 5 to 7 before the
            // waiter gets the lock, one sample is recorded against the newest stamp, so the result
            // can hold fewer entries than samples.
            seen = posted;
            latencies.push_back(woken - stamp);
        }
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return waiting; });
    }
    int64_t deadline = NowNs();
    for (uint64_t i = 0; i < samples; ++i) {
        // Counted from the previous deadline and not from the current time, so one late wake-up
        // does not push back the posts after it.
        deadline += periodNs;
        SleepUntilNs(deadline);
        // Stamped before taking the mutex, so the latency includes the lock, the notification and
        // the wake-up.
        const int64_t now = NowNs();
        {
            std::lock_guard<std::mutex> hold(lock);
            stamp = now;
            ++posted;
        }
        changed.notify_one();
    }
    waiter.join();
    return latencies;
}

double LockFreeQueueRecordsPerSecond(unsigned producers, uint64_t records) {
    moodycamel::ConcurrentQueue<EventRecord> queue;
    const uint64_t perProducer = std::max(records, kMinimumQueueRecords) / producers;
    // The consumer has to count to this rounded total, not to records. For 1000 records and 3
    // producers, the minimum of 200000 gives 66666 each and 199998 in all; waiting for 200000
    // would spin forever.
    const uint64_t total = perProducer * producers;
    // Every thread and this one meet before each pass; the first pass warms
    // the queue's blocks, which later passes reuse, as the bus reuses its
    // queue in steady state.
    std::barrier meeting(static_cast<std::ptrdiff_t>(producers) + 2);
    int64_t started[kQueuePasses] = {};
    int64_t finished[kQueuePasses] = {};
    uint64_t checksum = 0;

    std::thread consumer([&] {
        moodycamel::ConsumerToken token(queue);
        EventRecord batch[64];
        for (int pass = 0; pass < kQueuePasses; ++pass) {
            meeting.arrive_and_wait();
            uint64_t taken = 0;
            while (taken < total) {
                const size_t n = queue.try_dequeue_bulk(token, batch, 64);
                if (n == 0) {
                    CpuRelax();
                    continue;
                }
                // Reading two fields makes the consumer really touch each record; the sum is kept
                // alive by DoNotOptimize after the join, when no other thread writes it.
                for (size_t i = 0; i < n; ++i) checksum += batch[i].Length + batch[i].Source;
                taken += n;
            }
            finished[pass] = NowNs();
        }
    });
    std::vector<std::thread> workers;
    for (unsigned p = 0; p < producers; ++p) {
        workers.emplace_back([&] {
            moodycamel::ProducerToken token(queue);
            EventRecord record;
            std::memset(&record, 0, sizeof record);
            record.Size = sizeof record;
            record.Version = 1;
            record.Source = 1;
            record.Flags = EVENT_CLASS_0;
            for (int pass = 0; pass < kQueuePasses; ++pass) {
                meeting.arrive_and_wait();
                for (uint64_t i = 0; i < perProducer; ++i) queue.enqueue(token, record);
            }
        });
    }
    for (int pass = 0; pass < kQueuePasses; ++pass) {
        meeting.arrive_and_wait();
        started[pass] = NowNs();
    }
    for (std::thread& worker : workers) worker.join();
    consumer.join();
    benchmark::DoNotOptimize(checksum);
    const int last = kQueuePasses - 1;
    // Only the last pass counts. The consumer leaves a pass after taking the full total, so the
    // queue is empty when the next one begins.
    return static_cast<double>(total) * kNsPerSecond / static_cast<double>(finished[last] - started[last]);
}

LoaderTimes OpenAndCloseLibraries(const std::vector<std::string>& paths) {
    std::vector<void*> handles;
    handles.reserve(paths.size());
    LoaderTimes times;
    const int64_t begun = NowNs();
    for (const std::string& path : paths) {
        // RTLD_NOW resolves the symbols during the call, so that work falls into the open time and
        // not into a later first use.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        benchmark::DoNotOptimize(dlsym(handle, "Load"));
        handles.push_back(handle);
    }
    const int64_t opened = NowNs();
    for (void* handle : handles) dlclose(handle);
    times.openNs = opened - begun;
    times.closeNs = NowNs() - opened;
    return times;
}

}  // namespace zv::bench
