/*
 * Measures how fast the core starts Read calls and sets that against creating detached threads.
 * One run resets the readers' blocks, has the poster post its requests, and waits until every
 * reader has stamped its end time. The table measurement repeats such runs in turn with the limit,
 * while the profile repeats them on the core alone. Both divide the planned calls by the number of
 * readers, so the total stays about the same for each row.
 */
#include "read_calls.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "clock.h"
#include "core_driver.h"
#include "machine_limits.h"

namespace zv::bench {

namespace {

constexpr unsigned kReaderCounts[] = {1, 8};
// Lets the call threads of one run end before the next run starts.
constexpr int64_t kSettleNs = 20 * kNsPerMs;
constexpr int64_t kRunTimeoutNs = 60 * kNsPerSecond;

std::string Id(unsigned readers) { return "read/" + std::to_string(readers); }

// One run: requests fresh requests; Read calls per second.
double ReadCallsPerSecond(CoreBench& bench, uint64_t requests) {
    // calls is reset last, with release: a reader whose increment sees the reset also sees the new
    // target and the cleared doneNs.
    for (BenchReader* reader : bench.readers()) {
        reader->target = requests;
        __atomic_store_n(&reader->doneNs, int64_t{0}, __ATOMIC_RELAXED);
        __atomic_store_n(&reader->calls, uint64_t{0}, __ATOMIC_RELEASE);
    }
    BenchPoster& poster = bench.poster();
    poster.kind = BENCH_POST_REQUESTS;
    poster.address = BENCH_REQUEST_ADDRESS;
    poster.payload = 0;
    poster.stamp = 0;
    poster.perThread = requests;
    poster.pacingNs = 0;
    const int64_t released = NowNs();
    // Returns when everything is posted, though Read calls may still be starting; hence the wait
    // below, whose deadline all readers share.
    poster.run();
    int64_t last = 0;
    const int64_t deadline = NowNs() + kRunTimeoutNs;
    for (BenchReader* reader : bench.readers()) {
        int64_t done;
        while ((done = __atomic_load_n(&reader->doneNs, __ATOMIC_ACQUIRE)) == 0) {
            if (NowNs() > deadline) throw std::runtime_error("a reader missed Read calls");
            SleepForNs(100 * kNsPerUs);
        }
        // The slowest reader decides when the run ended.
        last = std::max(last, done);
    }
    SleepForNs(kSettleNs);
    // Each request counts once per reader: 1000 requests to 8 readers in half a second give 16,000
    // calls per second. The settling pause is outside the measured span.
    return static_cast<double>(requests * bench.readers().size()) * kNsPerSecond / static_cast<double>(last - released);
}

}  // namespace

std::vector<std::string> ReadCallRowIds() {
    std::vector<std::string> ids;
    for (unsigned readers : kReaderCounts) ids.push_back(Id(readers));
    return ids;
}

void MeasureReadCalls(const Plan& plan, Table& table) {
    std::vector<Row> rows;
    for (unsigned readers : kReaderCounts) {
        if (!plan.Selected(Id(readers))) continue;
        std::fprintf(stderr, "read calls: %u plugin(s)\n", readers);
        CoreBench bench(CoreSetup{.posterThreads = 1, .readers = readers});
        const uint64_t requests = plan.readCalls / readers;
        // Warm-up whose result is dropped. At least one request is needed, since a target of 0 is
        // never met by a count that starts at 1.
        ReadCallsPerSecond(bench, std::max<uint64_t>(1, requests / 10));
        DetachedThreadsPerSecond(plan.readCalls / 10);
        Row row;
        row.id = Id(readers);
        row.label = std::string("requests to ") + std::to_string(readers) + (readers == 1 ? " plugin" : " plugins");
        row.unit = Unit::kPerSecond;
        row.targets = {{Target::Against::kLimit, true, 0.95}};
        for (int run = 0; run < plan.repeats; ++run) {
            row.core.push_back(ReadCallsPerSecond(bench, requests));
            // Uses the product, not the planned figure, so both sides do equal work after
            // rounding: 1001 planned calls for 8 readers become 125 requests and 1000 threads.
            row.limit.push_back(DetachedThreadsPerSecond(requests * readers));
        }
        // The poster adds up refusals over its rounds, so one look here covers the warm-up and
        // every repeat.
        if (bench.poster().refused != 0) throw std::runtime_error("the core refused requests");
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return;
    table.Section("Read calls started per second, fresh handles (limit: detached thread creation)");
    for (Row& row : rows) table.Add(std::move(row));
}

// Returns false, without starting a core, when id names none of these rows. The printed figure is
// the plain mean of the rounds' rates.
bool ProfileReadCalls(const Plan& plan, const std::string& id, const ProfileSpan& span) {
    for (unsigned readers : kReaderCounts) {
        if (id != Id(readers)) continue;
        CoreBench bench(CoreSetup{.posterThreads = 1, .readers = readers});
        const uint64_t requests = plan.readCalls / readers;
        const int64_t started = NowNs();
        double sum = 0;
        int rounds = 0;
        while (span.More(rounds, started)) {
            sum += ReadCallsPerSecond(bench, requests);
            ++rounds;
        }
        std::printf("%s on core: %d rounds, %.4g Read calls/s on average\n", id.c_str(), rounds, sum / rounds);
        return true;
    }
    return false;
}

}  // namespace zv::bench
