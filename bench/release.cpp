/*
 * Times how long giving back kept payloads takes, in the core and in the reference bus. Both runs
 * first post all events to a keeper that stores the payload pointers and wait until it has them,
 * so that the clock covers only the releases. MeasureRelease does this for no handles and for the
 * plan's number of handles used before, with a short core run ahead of each row as warm-up. Rows
 * reach the table only after all of them have been measured.
 */
#include "release.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "clock.h"
#include "core_driver.h"
#include "reference_bus.h"

namespace zv::bench {

namespace {

constexpr uint32_t kPayload = 16;
constexpr int64_t kPollNs = 100 * kNsPerUs;
constexpr int64_t kTimeoutNs = 60 * kNsPerSecond;

void AwaitKept(const BenchKeeper& keeper) {
    const int64_t deadline = NowNs() + kTimeoutNs;
    // Acquire pairs with the release store of doneNs in Keep, so the pointers stored before it can
    // be read once it is nonzero.
    while (__atomic_load_n(&keeper.doneNs, __ATOMIC_ACQUIRE) == 0) {
        if (NowNs() > deadline) throw std::runtime_error("the keeper missed events");
        SleepForNs(kPollNs);
    }
}

// Nanoseconds per release on a fresh core.
double CoreRelease(uint64_t releases, uint64_t handlesBefore) {
    CoreBench bench(CoreSetup{.posterThreads = 1, .keeperCapacity = releases});
    BenchPoster& poster = bench.poster();
    if (handlesBefore > 0) {
        poster.kind = BENCH_POST_REQUESTS;
        poster.address = BENCH_UNTAKEN_ADDRESS;
        poster.payload = 0;
        poster.nextHandle = 1;
        poster.perThread = handlesBefore;
        poster.run();
    }
    BenchKeeper& keeper = bench.keeper();
    keeper.target = releases;
    poster.kind = BENCH_POST_EVENTS;
    poster.address = BENCH_EVENT_ADDRESS;
    poster.payload = kPayload;
    poster.perThread = releases;
    poster.run();
    AwaitKept(keeper);
    const int64_t begun = NowNs();
    const uint64_t refused = keeper.releaseAll();
    const int64_t elapsed = NowNs() - begun;
    // With a refused release the divisor would count work that was not done.
    if (refused != 0 || poster.refused != 0) throw std::runtime_error("the core refused posts");
    return static_cast<double>(elapsed) / static_cast<double>(releases);
}

uint32_t Keep(void* context, const EventRecord& record) {
    auto& keeper = *static_cast<BenchKeeper*>(context);
    const uint64_t count = __atomic_load_n(&keeper.count, __ATOMIC_RELAXED);
    // An answer of 0 keeps nothing, so events without a payload or beyond the capacity never reach
    // the array.
    if (record.Data == nullptr || count >= keeper.capacity) return 0;
    keeper.kept[count] = record.Data;
    __atomic_store_n(&keeper.count, count + 1, __ATOMIC_RELEASE);
    // With a target of 1000, the event that finds count at 999 fills kept[999] and sets doneNs,
    // which ends AwaitKept.
    if (count + 1 == keeper.target) __atomic_store_n(&keeper.doneNs, NowNs(), __ATOMIC_RELEASE);
    return 1;
}

double ReferenceRelease(uint64_t releases) {
    std::vector<void*> kept(releases);
    BenchKeeper keeper{};
    keeper.id = kKeeperId;
    keeper.kept = kept.data();
    keeper.capacity = releases;
    keeper.target = releases;
    // Declared after kept and keeper so that it is destroyed first; its delivery thread writes to
    // both.
    ReferenceBus bus;
    bus.AddReceiver(kKeeperId, BENCH_EVENT_MASK, &Keep, &keeper);
    bus.Start();
    uint8_t payload[kPayload] = {};
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Source = kPosterId;
    record.Flags = EVENT_CLASS_0;
    record.Address = BENCH_EVENT_ADDRESS;
    record.Data = payload;
    record.Length = kPayload;
    // One payload on the stack serves every post because Post copies it.
    for (uint64_t i = 0; i < releases; ++i) bus.Post(record);
    AwaitKept(keeper);
    const int64_t begun = NowNs();
    for (uint64_t i = 0; i < releases; ++i) bus.Release(kept[i], kKeeperId);
    const int64_t elapsed = NowNs() - begun;
    bus.Stop();
    return static_cast<double>(elapsed) / static_cast<double>(releases);
}

std::string HandlesId(uint64_t handles) {
    // Whole thousands: 100000 gives "release/100k", and so does 100999.
    return handles == 0 ? "release/0" : "release/" + std::to_string(handles / 1000) + "k";
}

}  // namespace

// The second id agrees with HandlesId only while handlesBeforeRelease is between 100000 and
// 100999.
std::vector<std::string> ReleaseRowIds() { return {"release/0", "release/100k"}; }

void MeasureRelease(const Plan& plan, Table& table) {
    std::vector<Row> rows;
    for (uint64_t handles : {uint64_t{0}, plan.handlesBeforeRelease}) {
        const std::string id = HandlesId(handles);
        if (!plan.Selected(id)) continue;
        std::fprintf(stderr, "release: %llu handles used before\n", static_cast<unsigned long long>(handles));
        Row row;
        row.id = id;
        row.label = "one release, " + (handles == 0 ? std::string("no handle used before")
                                                    : std::to_string(handles) + " handles used before");
        row.unit = Unit::kNanoseconds;
        // The figure is thrown away; the 1 added keeps the count above zero when releases is under
        // 10.
        CoreRelease(plan.releases / 10 + 1, 0);
        for (int run = 0; run < plan.repeats; ++run) {
            row.core.push_back(CoreRelease(plan.releases, handles));
            if (handles == 0) row.reference.push_back(ReferenceRelease(plan.releases));
        }
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return;
    table.Section("Release of a kept payload, per release");
    for (Row& row : rows) table.Add(std::move(row));
}

}  // namespace zv::bench
