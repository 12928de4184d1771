/*
 * Measures how long a single paced event takes to arrive, as p50 and p99 over pooled samples.
 * MeasureLatency builds the buses once per receiver count, warms them up at each pacing, then
 * gives each bus and the bare condition variable a turn in every run, so equal indexes in a row's
 * columns belong to the same run. Rows are gathered first and reach the table at the end.
 * ProfileLatency repeats one configuration on one bus for as long as the span asks.
 */
#include "latency.h"

#include <cstdio>
#include <memory>

#include "clock.h"
#include "implementations.h"
#include "machine_limits.h"
#include "stats.h"

namespace zv::bench {

namespace {

constexpr int64_t kPacings[] = {kNsPerMs, 100 * kNsPerUs};
constexpr unsigned kReceiverCounts[] = {1, 8};
// The order matters: MeasureLatency reads figures[0], [1] and [2] as core, reference and peer.
constexpr const char* kBuses[] = {"core", "reference", "zmq"};
constexpr uint64_t kWarmUpEvents = 20;
constexpr double kCalmP99Ns = 50 * kNsPerUs;

// Tells apart just the two values in kPacings. Another pacing would share a name, and so a row id,
// with one of them.
std::string PacingName(int64_t pacing) { return pacing >= kNsPerMs ? "1ms" : "100us"; }
std::string PacingLabel(int64_t pacing) { return pacing >= kNsPerMs ? "1 ms" : "100 µs"; }

std::string Id(int64_t pacing, unsigned receivers, int percentile) {
    return "latency/" + PacingName(pacing) + "/" + std::to_string(receivers) + "r/p" + std::to_string(percentile);
}

// The payload stays at its default of 0 bytes; stamping is on because the samples are computed
// from the stamps.
RoundOrders Paced(uint64_t events, int64_t pacing) {
    RoundOrders orders;
    orders.perThread = events;
    orders.pacingNs = pacing;
    orders.stamp = true;
    return orders;
}

struct Percentiles {
    double p50;
    double p99;
};

Percentiles Of(std::vector<int64_t> samples) {
    Percentiles result{Percentile(samples, 50), Percentile(samples, 99)};
    return result;
}

}  // namespace

std::vector<std::string> LatencyRowIds() {
    std::vector<std::string> ids;
    for (int64_t pacing : kPacings)
        for (unsigned receivers : kReceiverCounts)
            for (int percentile : {50, 99}) ids.push_back(Id(pacing, receivers, percentile));
    return ids;
}

void MeasureLatency(const Plan& plan, Table& table) {
    std::vector<Row> rows;
    for (unsigned receivers : kReceiverCounts) {
        std::vector<int64_t> pacings;
        // Both percentiles come from the same samples, so selecting either one is enough to
        // measure the pacing. The row that was not asked for is dropped further down.
        for (int64_t pacing : kPacings)
            if (plan.Selected(Id(pacing, receivers, 50)) || plan.Selected(Id(pacing, receivers, 99)))
                pacings.push_back(pacing);
        if (pacings.empty()) continue;

        std::fprintf(stderr, "latency: %u receiver(s)\n", receivers);
        std::vector<std::unique_ptr<EventBench>> buses;
        for (const char* bus : kBuses) buses.push_back(MakeEventBench(bus, 1, receivers));

        for (int64_t pacing : pacings) {
            const uint64_t samples = plan.LatencySamples(pacing);
            // Without a latency vector the receivers are armed with a null buffer and capacity 0,
            // so the warm-up leaves no samples behind.
            for (auto& bus : buses) RunRound(*bus, Paced(kWarmUpEvents, pacing));
            Row p50, p99;
            for (int run = 0; run < plan.repeats; ++run) {
                std::vector<Percentiles> figures;
                for (auto& bus : buses) {
                    // A fresh vector per bus and run, because RunRound appends to what it is
                    // given.
                    std::vector<int64_t> latencies;
                    RunRound(*bus, Paced(samples, pacing), &latencies);
                    figures.push_back(Of(std::move(latencies)));
                }
                // The limit is taken inside the same run and with the same pacing and sample
                // count, so it meets the same machine conditions as the buses.
                const Percentiles limit = Of(ConditionWakeLatencies(pacing, samples));
                p50.core.push_back(figures[0].p50);
                p50.reference.push_back(figures[1].p50);
                p50.peer.push_back(figures[2].p50);
                p50.limit.push_back(limit.p50);
                p99.core.push_back(figures[0].p99);
                p99.reference.push_back(figures[1].p99);
                p99.peer.push_back(figures[2].p99);
                p99.limit.push_back(limit.p99);
            }
            const std::string what = PacingLabel(pacing) + " apart, " + std::to_string(receivers) +
                                     (receivers == 1 ? " receiver" : " receivers");
            p50.id = Id(pacing, receivers, 50);
            p50.label = "p50, " + what;
            p50.unit = Unit::kNanoseconds;
            // The median is compared with the limit column, the p99 below with a fixed 50 µs.
            p50.targets = {{Target::Against::kLimit, false, 1}};
            p99.id = Id(pacing, receivers, 99);
            p99.label = "p99, " + what;
            p99.unit = Unit::kNanoseconds;
            p99.targets = {{Target::Against::kValue, false, kCalmP99Ns}};
            if (plan.Selected(p50.id)) rows.push_back(std::move(p50));
            if (plan.Selected(p99.id)) rows.push_back(std::move(p99));
        }
    }
    if (rows.empty()) return;
    table.Section("Idle latency, host callback to Write (limit: bare condition-variable wake-up)");
    for (Row& row : rows) table.Add(std::move(row));
}

bool ProfileLatency(const Plan& plan, const std::string& id, const std::string& impl, const ProfileSpan& span) {
    for (int64_t pacing : kPacings)
        for (unsigned receivers : kReceiverCounts) {
            // Either percentile's id starts the same workload, and both figures are printed. An id
            // that matches no combination ends in false, so the caller can try other kinds of row.
            if (id != Id(pacing, receivers, 50) && id != Id(pacing, receivers, 99)) continue;
            auto bus = MakeEventBench(impl, 1, receivers);
            const uint64_t samples = plan.LatencySamples(pacing);
            // The clock starts after the bus is built, so set-up does not use up the profiling
            // span.
            const int64_t started = NowNs();
            std::vector<int64_t> latencies;
            for (int rounds = 0; span.More(rounds, started); ++rounds)
                RunRound(*bus, Paced(samples, pacing), &latencies);
            // The samples of all rounds were appended to one vector, so the percentiles cover the
            // whole span and not just its last round.
            const Percentiles figures = Of(std::move(latencies));
            std::printf("%s on %s: p50 %.0f ns, p99 %.0f ns\n", id.c_str(), impl.c_str(), figures.p50, figures.p99);
            return true;
        }
    return false;
}

}  // namespace zv::bench
