/*
 * Measures how the resident size reacts to a steady flow of events, to a backlog behind a held-up
 * receiver, and to requests with fresh handles. MeasureMemory is the parent side: it starts a
 * fresh process per figure with RunChild and files the returned values into rows. RunMemoryChild
 * is the other side: it picks Flat, Backlog or Requests by name and prints the result. The
 * measurement names, argument keys and result keys are plain strings that both sides must spell
 * alike. Fresh processes matter because memory an allocator kept from one run would distort the
 * next.
 */
#include "memory.h"

#include <cstdio>
#include <stdexcept>

#include "child.h"
#include "clock.h"
#include "core_driver.h"
#include "implementations.h"
#include "resident.h"

namespace zv::bench {

namespace {

constexpr uint32_t kFlatPayload = 1024;
constexpr uint32_t kBacklogPayloads[] = {0, 1024};
constexpr uint64_t kWarmUpEvents = 1000;
// Chunks posted before the first figure, so malloc's arenas have settled.
constexpr int kSettlingChunks = 10;
constexpr double kMiB = 1024.0 * 1024;
constexpr int64_t kPollNs = 100 * kNsPerUs;
// How long Backlog waits after the drain before it looks again at what is still resident.
constexpr int64_t kGiveBackNs = kNsPerSecond;

// Any payload other than 0 is named 1KiB, so a further size in kBacklogPayloads would produce
// duplicate ids.
std::string BacklogId(uint32_t payload, const char* what) {
    return std::string("memory/backlog/") + (payload == 0 ? "0B" : "1KiB") + "/" + what;
}

// A missing key throws and so does text that stoull cannot parse; main turns either into exit code
// 1.
uint64_t Value(const ChildValues& values, const std::string& key) {
    auto found = values.find(key);
    if (found == values.end()) throw std::invalid_argument("child needs --" + key);
    return std::stoull(found->second);
}

std::string ValueText(const ChildValues& values, const std::string& key) {
    auto found = values.find(key);
    if (found == values.end()) throw std::invalid_argument("child needs --" + key);
    return found->second;
}

RoundOrders Events(uint64_t count, uint32_t payload) {
    RoundOrders orders;
    orders.perThread = count;
    orders.payload = payload;
    return orders;
}

// Each round is fully delivered before the next is posted, so no more than one chunk is in flight
// and lasting growth points to memory kept per event.
ChildResult Flat(const ChildValues& values) {
    const uint64_t events = Value(values, "events");
    const uint64_t chunk = Value(values, "chunk");
    auto bus = MakeEventBench(ValueText(values, "impl"), 1, 1);
    for (int i = 0; i < kSettlingChunks; ++i) RunRound(*bus, Events(chunk, kFlatPayload));
    const double before = static_cast<double>(ResidentBytes());
    // Posts whole chunks, so the total is rounded up: 2500 events in chunks of 1000 become 3000.
    // chunk must not be 0, or the loop would never advance.
    for (uint64_t posted = 0; posted < events; posted += chunk) RunRound(*bus, Events(chunk, kFlatPayload));
    const double after = static_cast<double>(ResidentBytes());
    return {{"before", before}, {"after", after}};
}

ChildResult Backlog(const ChildValues& values) {
    const uint64_t events = Value(values, "events");
    const uint32_t payload = static_cast<uint32_t>(Value(values, "payload"));
    auto bus = MakeEventBench(ValueText(values, "impl"), 1, 1);
    RunRound(*bus, Events(kWarmUpEvents, payload));

    BenchReceiver& receiver = *bus->receivers().front();
    // The extra delivery is the single event that the receiver is held on: for 1000 queued events
    // the target is 1001. Arming has to come before holdUp is set, because ArmReceivers clears it.
    ArmReceivers(*bus, events + 1, nullptr);
    __atomic_store_n(&receiver.holdUp, 1u, __ATOMIC_RELEASE);
    // Sent alone to bring the receiver into its hold. The loop below waits for it to say so, which
    // keeps the baseline from being read while it is still running.
    bus->Post(Events(1, payload));
    while (__atomic_load_n(&receiver.holding, __ATOMIC_ACQUIRE) == 0) SleepForNs(kPollNs);
    // The baseline is taken with the receiver parked and nothing but that one event posted, so the
    // warmed-up bus itself is not charged to the backlog.
    const double held = static_cast<double>(ResidentBytes());
    bus->Post(Events(events, payload));
    // Post returns once the posting thread is done while the receiver is still held, so this
    // reading includes the whole backlog.
    const double queued = static_cast<double>(ResidentBytes());
    __atomic_store_n(&receiver.holdUp, 0u, __ATOMIC_RELEASE);
    // Drained means that the receiver has stamped its completion; the reading that follows shows
    // what had not been given back by then.
    AwaitReceivers(*bus, 60 * kNsPerSecond);
    const double drained = static_cast<double>(ResidentBytes());
    SleepForNs(kGiveBackNs);
    const double later = static_cast<double>(ResidentBytes());
    // If the resident size grows from 10,000,000 to 110,000,000 bytes over 1,000,000 events, this
    // is 100 bytes per event. The two kept values use the same baseline and can be negative.
    return {{"perEvent", (queued - held) / static_cast<double>(events)},
            {"keptAtOnce", drained - held},
            {"keptLater", later - held}};
}

// Drives the core's poster directly instead of through RunRound, because these requests go to an
// address set as untaken and there is no receiver to wait for.
ChildResult Requests(const ChildValues& values) {
    const uint64_t requests = Value(values, "requests");
    CoreBench bench(CoreSetup{.posterThreads = 1});
    BenchPoster& poster = bench.poster();
    poster.kind = BENCH_POST_REQUESTS;
    poster.address = BENCH_UNTAKEN_ADDRESS;
    poster.payload = 0;
    // Set once before the warm-up and not reset before the measured run, whose row is labelled as
    // using fresh handles.
    poster.nextHandle = 1;
    poster.perThread = kWarmUpEvents;
    poster.run();
    const double before = static_cast<double>(ResidentBytes());
    poster.perThread = requests;
    poster.run();
    const double after = static_cast<double>(ResidentBytes());
    // A refusal voids the measurement: the growth would otherwise be divided by more requests than
    // the core had accepted.
    if (poster.refused != 0) throw std::runtime_error("the core refused requests");
    return {{"before", before}, {"after", after}};
}

Row MakeRow(const std::string& id, const std::string& label, Unit unit, std::vector<Target> targets = {}) {
    Row row;
    row.id = id;
    row.label = label;
    row.unit = unit;
    row.targets = std::move(targets);
    return row;
}

}  // namespace

std::vector<std::string> MemoryRowIds() {
    std::vector<std::string> ids = {"memory/flat/before", "memory/flat/growth"};
    for (uint32_t payload : kBacklogPayloads)
        for (const char* what : {"per-event", "kept-at-once", "kept-after-1s"}) ids.push_back(BacklogId(payload, what));
    ids.push_back("memory/requests/growth");
    ids.push_back("memory/requests/per-request");
    return ids;
}

void MeasureMemory(const Plan& plan, Table& table) {
    using A = Target::Against;
    std::vector<Row> rows;
    const std::string flatEvents = std::to_string(plan.flatEvents);

    // Both rows come from the same child results, so either id triggers the runs and the
    // unselected row is discarded afterwards.
    if (plan.Selected("memory/flat/before") || plan.Selected("memory/flat/growth")) {
        std::fprintf(stderr, "memory: %s events\n", flatEvents.c_str());
        Row before = MakeRow("memory/flat/before", "RSS before " + flatEvents + " events of 1 KiB", Unit::kBytes);
        Row growth = MakeRow("memory/flat/growth", "  growth over them (all Keep 0)", Unit::kBytesDelta,
                             {{A::kValue, false, kMiB}});
        for (int run = 0; run < plan.memoryRepeats; ++run) {
            // The peer column stays empty in these rows, since just these two implementations are
            // run.
            for (const char* impl : {"core", "reference"}) {
                const ChildResult result = RunChild(
                    "flat", {{"impl", impl}, {"events", flatEvents}, {"chunk", std::to_string(plan.flatChunk)}});
                // Compared as a std::string, because == on two const char pointers would compare
                // addresses and not text.
                const bool core = std::string(impl) == "core";
                (core ? before.core : before.reference).push_back(result.at("before"));
                (core ? growth.core : growth.reference).push_back(result.at("after") - result.at("before"));
            }
        }
        if (plan.Selected(before.id)) rows.push_back(std::move(before));
        if (plan.Selected(growth.id)) rows.push_back(std::move(growth));
    }

    for (uint32_t payload : kBacklogPayloads) {
        if (!plan.Selected(BacklogId(payload, "per-event")) && !plan.Selected(BacklogId(payload, "kept-at-once")) &&
            !plan.Selected(BacklogId(payload, "kept-after-1s")))
            continue;
        std::fprintf(stderr, "memory: backlog of %llu events of %u B\n",
                     static_cast<unsigned long long>(plan.backlogEvents), payload);
        const std::string what = payload == 0 ? "0 B" : "1 KiB";
        Row perEvent =
            MakeRow(BacklogId(payload, "per-event"), "bytes per queued event, " + what + " (held up)", Unit::kBytes);
        // Carries no target, unlike the row below: memory still held right after the drain is
        // reported, and the 1 MiB bound applies one second later.
        Row atOnce = MakeRow(BacklogId(payload, "kept-at-once"), "  still held when drained", Unit::kBytesDelta);
        Row later = MakeRow(BacklogId(payload, "kept-after-1s"), "  still held 1 s after", Unit::kBytesDelta,
                            {{A::kValue, false, kMiB}});
        for (int run = 0; run < plan.memoryRepeats; ++run) {
            for (const char* impl : {"core", "reference"}) {
                const ChildResult result = RunChild("backlog", {{"impl", impl},
                                                                {"events", std::to_string(plan.backlogEvents)},
                                                                {"payload", std::to_string(payload)}});
                const bool core = std::string(impl) == "core";
                (core ? perEvent.core : perEvent.reference).push_back(result.at("perEvent"));
                (core ? atOnce.core : atOnce.reference).push_back(result.at("keptAtOnce"));
                (core ? later.core : later.reference).push_back(result.at("keptLater"));
            }
        }
        // Selected reads the id before the row is moved from; after this loop the three rows must
        // not be used again.
        for (Row* row : {&perEvent, &atOnce, &later})
            if (plan.Selected(row->id)) rows.push_back(std::move(*row));
    }

    if (plan.Selected("memory/requests/growth") || plan.Selected("memory/requests/per-request")) {
        const std::string requests = std::to_string(plan.requestsForMemory);
        std::fprintf(stderr, "memory: %s requests\n", requests.c_str());
        Row growth =
            MakeRow("memory/requests/growth", "RSS growth, " + requests + " fresh-handle requests", Unit::kBytesDelta);
        Row perRequest = MakeRow("memory/requests/per-request", "  per request", Unit::kBytes);
        for (int run = 0; run < plan.memoryRepeats; ++run) {
            const ChildResult result = RunChild("requests", {{"requests", requests}});
            const double delta = result.at("after") - result.at("before");
            growth.core.push_back(delta);
            // The same growth spread over the requests: 48,000,000 bytes over 1,000,000 requests
            // are 48 bytes each.
            perRequest.core.push_back(delta / static_cast<double>(plan.requestsForMemory));
        }
        if (plan.Selected(growth.id)) rows.push_back(std::move(growth));
        if (plan.Selected(perRequest.id)) rows.push_back(std::move(perRequest));
    }

    // Returning here keeps a section heading without rows out of the table.
    if (rows.empty()) return;
    table.Section("Memory: resident size from /proc/self/statm, each run in a fresh process");
    for (Row& row : rows) table.Add(std::move(row));
}

int RunMemoryChild(const Options& options) {
    ChildValues values = options.childValues;
    // The implementation arrives as an ordinary option and not among the child values, so it is
    // added for Flat and Backlog to look up. Requests ignores it and runs the core.
    values["impl"] = options.impl;
    ChildResult result;
    if (options.child == "flat") {
        result = Flat(values);
    } else if (options.child == "backlog") {
        result = Backlog(values);
    } else if (options.child == "requests") {
        result = Requests(values);
    } else {
        std::fprintf(stderr, "no child measurement %s\n", options.child.c_str());
        return 2;
    }
    // The parent reads these values back with at(), so a key renamed on one side alone makes it
    // throw.
    PrintChildResult(result);
    return 0;
}

}  // namespace zv::bench
