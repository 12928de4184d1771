/*
 * Measures how many events per second the core, the reference design and the peer deliver for each
 * chosen payload size, poster count and receiver count, beside a limit of the machine where one
 * applies. MeasureThroughput builds the three buses once per pair of counts, sizes their rounds
 * from a warm-up, then runs them in turn so that runs with the same index lie close together.
 * Results gather in a map first, because measuring goes by thread counts and printing by payload.
 * Rows in bytes per second are worked out from the event figures. ProfileThroughput instead
 * repeats full-size rounds of one implementation.
 */
#include "throughput.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "clock.h"
#include "implementations.h"
#include "machine_limits.h"

namespace zv::bench {

namespace {

constexpr uint32_t kPayloads[] = {0, 1024, 64 * 1024, 1024 * 1024};
constexpr unsigned kPosterCounts[] = {1, 4};
constexpr unsigned kReceiverCounts[] = {1, 8};
// The order matters: MeasureThroughput takes buses[0], [1] and [2] as core, reference and peer.
constexpr const char* kBuses[] = {"core", "reference", "zmq"};
// Warm-up rounds post at most this many events; a bus slower than the run
// length allows gets fewer events per run, never fewer than kMinimumEvents.
constexpr uint64_t kWarmUpEvents = 4000;
constexpr uint64_t kMinimumEvents = 400;

// Used in ids, so without the blank that PayloadLabel prints: 65536 gives "64KiB" here and "64
// KiB" there. Sizes are cut to whole units.
std::string PayloadName(uint32_t payload) {
    if (payload == 0) return "0B";
    if (payload < 1024 * 1024) return std::to_string(payload / 1024) + "KiB";
    return std::to_string(payload / (1024 * 1024)) + "MiB";
}

std::string PayloadLabel(uint32_t payload) {
    if (payload == 0) return "0 B";
    if (payload < 1024 * 1024) return std::to_string(payload / 1024) + " KiB";
    return std::to_string(payload / (1024 * 1024)) + " MiB";
}

// 1024, 4 and 8 give "throughput/1KiB/4p/8r".
std::string Id(uint32_t payload, unsigned posters, unsigned receivers) {
    return "throughput/" + PayloadName(payload) + "/" + std::to_string(posters) + "p/" + std::to_string(receivers) +
           "r";
}

std::string BytesId(uint32_t payload, unsigned posters, unsigned receivers) {
    return Id(payload, posters, receivers) + "/bytes";
}

std::string Label(uint32_t payload, unsigned posters, unsigned receivers) {
    return PayloadLabel(payload) + ", " + std::to_string(posters) + (posters == 1 ? " poster, " : " posters, ") +
           std::to_string(receivers) + (receivers == 1 ? " receiver" : " receivers");
}

std::vector<Target> EventTargets(uint32_t payload, unsigned posters, unsigned receivers) {
    using A = Target::Against;
    if (payload == 0 && posters == 1 && receivers == 1)
        return {{A::kReference, true, 2.5}, {A::kPeer, true, 4}, {A::kLimit, true, 0.5}};
    // Covers both poster counts; 0 B with 4 posters and 1 receiver falls through to no target.
    if (payload == 0 && receivers == 8) return {{A::kReference, true, 3}};
    if (payload == 1024 && posters == 4 && receivers == 8) return {{A::kReference, true, 2}};
    return {};
}

std::vector<Target> BytesTargets(uint32_t payload, unsigned receivers) {
    using A = Target::Against;
    if (payload == 1024 * 1024 && receivers == 1) return {{A::kLimit, true, 0.9}, {A::kReference, true, 1}};
    return {};
}

double EventsPerSecond(EventBench& bench, const RoundOrders& orders) {
    const int64_t elapsed = RunRound(bench, orders);
    // An event counts once however many receivers get it: 4 threads of 1000 events in 2 ms make 2
    // million per second.
    return static_cast<double>(orders.perThread * bench.posters()) * kNsPerSecond / static_cast<double>(elapsed);
}

// The limit beside a row, in events per second; 0 where none applies.
double LimitEventsPerSecond(uint32_t payload, unsigned posters, unsigned receivers, const RoundOrders& orders) {
    if (payload == 0) {
        if (receivers != 1) return 0;
        return LockFreeQueueRecordsPerSecond(posters, orders.perThread * posters);
    }
    // The limit comes in bytes per second; divided by the payload it compares with event rates.
    return MallocCopyFreeBytesPerSecond(payload, posters, orders.perThread) / payload;
}

RoundOrders OrdersFor(const Plan& plan, uint32_t payload, unsigned posters) {
    RoundOrders orders;
    orders.payload = payload;
    // The remainder is dropped: 1001 events for 4 posters make 250 each.
    orders.perThread = plan.EventsFor(payload) / posters;
    return orders;
}

// Warms bus up with a short round and sizes its runs from that round's
// rate: the full count, or fewer events where that would take longer than
// the plan's run length.
RoundOrders SizedOrders(const Plan& plan, EventBench& bus, const RoundOrders& orders) {
    RoundOrders warmUp = orders;
    // With 100000 events per thread and 4 posters this is min(10000, 1000), so 1000 each; the
    // outer max keeps at least one event.
    warmUp.perThread = std::max<uint64_t>(1, std::min(orders.perThread / 10, kWarmUpEvents / bus.posters()));
    const double rate = EventsPerSecond(bus, warmUp);
    // The rate is that of all posters together: 200000 per second for 0.5 s with 4 posters allows
    // 25000 per thread.
    const double affordable = rate * plan.runSeconds / bus.posters();
    RoundOrders sized = orders;
    // std::clamp needs its lower bound no higher than its upper, so orders.perThread has to be at
    // least 400 / posters, which is 100 for 4 posters.
    sized.perThread =
        std::clamp<uint64_t>(static_cast<uint64_t>(affordable), kMinimumEvents / bus.posters(), orders.perThread);
    return sized;
}

}  // namespace

std::vector<std::string> ThroughputRowIds() {
    std::vector<std::string> ids;
    for (uint32_t payload : kPayloads)
        for (unsigned posters : kPosterCounts)
            for (unsigned receivers : kReceiverCounts) {
                // Same nesting as the printing loop, so the ids come in the order of the rows.
                ids.push_back(Id(payload, posters, receivers));
                if (payload != 0) ids.push_back(BytesId(payload, posters, receivers));
            }
    return ids;
}

void MeasureThroughput(const Plan& plan, Table& table) {
    using Key = std::tuple<uint32_t, unsigned, unsigned>;
    std::map<Key, Row> rows;

    for (unsigned receivers : kReceiverCounts) {
        for (unsigned posters : kPosterCounts) {
            std::vector<uint32_t> payloads;
            // The bytes row has no runs of its own, so choosing either row means measuring the
            // events.
            for (uint32_t payload : kPayloads)
                if (plan.Selected(Id(payload, posters, receivers)) ||
                    (payload != 0 && plan.Selected(BytesId(payload, posters, receivers))))
                    payloads.push_back(payload);
            if (payloads.empty()) continue;

            std::fprintf(stderr, "throughput: %u poster(s), %u receiver(s)\n", posters, receivers);
            std::vector<std::unique_ptr<EventBench>> buses;
            for (const char* bus : kBuses) buses.push_back(MakeEventBench(bus, posters, receivers));

            for (uint32_t payload : payloads) {
                const RoundOrders orders = OrdersFor(plan, payload, posters);
                std::vector<RoundOrders> sized;
                // Each bus gets its own count, so a slow one shortens only its own runs.
                for (auto& bus : buses) sized.push_back(SizedOrders(plan, *bus, orders));

                LimitEventsPerSecond(payload, posters, receivers, orders);  // warm-up
                Row& row = rows[{payload, posters, receivers}];
                for (int run = 0; run < plan.repeats; ++run) {
                    // The table pairs runs by index for its ratios, so each bus has to add exactly
                    // one figure per run.
                    row.core.push_back(EventsPerSecond(*buses[0], sized[0]));
                    row.reference.push_back(EventsPerSecond(*buses[1], sized[1]));
                    row.peer.push_back(EventsPerSecond(*buses[2], sized[2]));
                    const double limit = LimitEventsPerSecond(payload, posters, receivers, orders);
                    // Left empty, the limit and its ratio print as blank cells.
                    if (limit > 0) row.limit.push_back(limit);
                }
            }
            // The rates count the events ordered, not those accepted, so refused posts would
            // overstate them.
            for (auto& bus : buses)
                if (bus->refused() != 0)
                    throw std::runtime_error(bus->name() + " refused " + std::to_string(bus->refused()) + " posts");
        }
    }

    if (rows.empty()) return;
    table.Section(
        "Events delivered per second; payload bytes per second (limit: lock-free queue at 0 B with one "
        "receiver, malloc+memcpy+free otherwise)");
    for (uint32_t payload : kPayloads)
        for (unsigned posters : kPosterCounts)
            for (unsigned receivers : kReceiverCounts) {
                auto found = rows.find({payload, posters, receivers});
                if (found == rows.end()) continue;
                Row events = found->second;
                events.id = Id(payload, posters, receivers);
                events.label = Label(payload, posters, receivers);
                events.unit = Unit::kPerSecond;
                events.targets = EventTargets(payload, posters, receivers);
                if (payload != 0) {
                    // Copied before events is moved into the table below.
                    Row bytes = events;
                    bytes.id = BytesId(payload, posters, receivers);
                    bytes.label = "  payload bytes per second";
                    bytes.unit = Unit::kBytesPerSecond;
                    bytes.targets = BytesTargets(payload, receivers);
                    // 2 million events of 1024 bytes become 2.048e9 bytes per second; all four
                    // series are scaled alike, so the ratios stay the same.
                    for (auto* runs : {&bytes.core, &bytes.reference, &bytes.peer, &bytes.limit})
                        for (double& value : *runs) value *= payload;
                    if (plan.Selected(events.id)) table.Add(std::move(events));
                    if (plan.Selected(bytes.id)) table.Add(std::move(bytes));
                } else if (plan.Selected(events.id)) {
                    table.Add(std::move(events));
                }
            }
}

bool ProfileThroughput(const Plan& plan, const std::string& id, const std::string& impl, const ProfileSpan& span) {
    for (uint32_t payload : kPayloads)
        for (unsigned posters : kPosterCounts)
            for (unsigned receivers : kReceiverCounts) {
                // Only event ids match; one ending in /bytes finds nothing and gives false.
                if (id != Id(payload, posters, receivers)) continue;
                auto bus = MakeEventBench(impl, posters, receivers);
                const RoundOrders orders = OrdersFor(plan, payload, posters);
                const int64_t started = NowNs();
                uint64_t events = 0;
                int64_t busy = 0;
                int rounds = 0;
                while (span.More(rounds, started)) {
                    // Only the time inside the rounds is summed, so whatever passes between them
                    // does not lower the rate.
                    busy += RunRound(*bus, orders);
                    events += orders.perThread * posters;
                    ++rounds;
                }
                std::printf("%s on %s: %d rounds, %.4g events/s\n", id.c_str(), impl.c_str(), rounds,
                            static_cast<double>(events) * kNsPerSecond / static_cast<double>(busy));
                return true;
            }
    return false;
}

}  // namespace zv::bench
