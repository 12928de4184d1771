// Who still holds each payload the bus copied, so that a payload is freed
// exactly once, by whoever lets go of it last.
//
// A payload is held by the delivery pass that hands it out, and afterwards
// by every receiver that answered Keep nonzero, until that receiver posts a
// release. The pass itself is not an entry: the table knows which payload
// is in its pass (BeginPass/EndPass), and a receiver's hold is recorded
// only when it keeps. A pass whose receivers all answer Keep 0 therefore
// never takes the table's lock.
//
// A receiver may post its release while its own call is still running
// (from a thread it handed the payload to), before it answers Keep. Such a
// release finds no hold yet; it is remembered as pending for that pass and
// cancels the receiver's Keep, so the payload is not kept for a release
// that already came.
//
// The table never frees a buffer; its answers say when the caller must.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bus/tally.h"
#include "threads/mutex.h"

namespace zv {

struct KeptPayload {
    void* payload;
    uint32_t handle;  // of the request the payload's event answered; 0 for none
    uint32_t length;
};

class HoldTable {
public:
    HoldTable() = default;
    HoldTable(const HoldTable&) = delete;
    HoldTable& operator=(const HoldTable&) = delete;

    // The delivery thread, around the pass of one payload (not null).
    void BeginPass(void* payload) noexcept;
    // After receiver answered Keep nonzero. False when it released the
    // payload already, during its call. May throw std::bad_alloc, with
    // nothing recorded.
    bool AddHold(void* payload, uint32_t receiver, uint32_t handle, uint32_t length) EXCLUDES(holdLock);
    // True when nobody holds the payload any more: the caller frees it.
    // anyKept says whether AddHold recorded a hold in this pass.
    bool EndPass(void* payload, bool anyKept) noexcept EXCLUDES(holdLock);

    // A release by holder. When it was the last hold, the answer carries
    // what the caller needs to free the payload.
    struct Release {
        bool freed = false;
        KeptPayload kept{};
    };
    Release DropHolds(void* payload, uint32_t holder) noexcept EXCLUDES(holdLock);

    // Once nobody can release any more: every payload still kept, for the
    // caller to free. Later releases find nothing.
    std::vector<KeptPayload> TakeAll() EXCLUDES(holdLock);

    // Holds on payload right now, the pass not counted; for tests.
    size_t CountHolds(void* payload) EXCLUDES(holdLock);
    size_t KeptPayloads() EXCLUDES(holdLock);

    // For the statistics, without the lock: payloads that receivers keep
    // now, and their bytes.
    uint64_t KeptCount() const noexcept { return keptCount_.Read(); }
    uint64_t KeptBytes() const noexcept { return keptBytes_.Read(); }

private:
    struct Entry {
        uint32_t handle = 0;
        uint32_t length = 0;
        bool inPass = false;            // the pass that handed it out still runs
        std::vector<uint32_t> holders;  // each receiver at most once
    };
    struct PendingRelease {
        void* payload;
        uint32_t holder;
    };

    using Entries = std::unordered_map<void*, Entry>;
    // Erases an entry, and takes it off the figures.
    void Forget(Entries::iterator entry) REQUIRES(holdLock);

    threads::mutex holdLock;
    Entries entries_ GUARDED_BY(holdLock);
    std::vector<PendingRelease> pending_ GUARDED_BY(holdLock);
    // Read by EndPass without the lock: only a pass with pending releases
    // needs it.
    std::atomic<size_t> pendingCount_{0};
    // The payload of the pass that runs, or null.
    std::atomic<void*> inPass_{nullptr};
    // The size of entries_ and the sum of their lengths; changed under the
    // lock, read without it.
    Tally keptCount_;
    Tally keptBytes_;
};

}  // namespace zv
