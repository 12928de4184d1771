#include "bus/holds.h"

#include <algorithm>

namespace zv {

void HoldTable::BeginPass(void* payload) noexcept {
    // A release can refer to this payload only after a receiver got it,
    // which comes after this store.
    inPass_.store(payload, std::memory_order_release);
}

bool HoldTable::AddHold(void* payload, uint32_t receiver, uint32_t handle, uint32_t length) {
    threads::scoped_lock hold(holdLock);
    if (pendingCount_.load(std::memory_order_relaxed) != 0) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->payload != payload || it->holder != receiver) continue;
            pending_.erase(it);
            pendingCount_.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
    }
    const auto [it, added] = entries_.try_emplace(payload);
    Entry& entry = it->second;
    entry.handle = handle;
    entry.length = length;
    entry.inPass = true;
    if (added) {
        keptCount_.Add();
        keptBytes_.Add(length);
    }
    try {
        entry.holders.push_back(receiver);
    } catch (...) {
        if (entry.holders.empty()) Forget(it);
        throw;
    }
    return true;
}

bool HoldTable::EndPass(void* payload, bool anyKept) noexcept {
    // Paired with Drop, which counts itself pending before it looks at
    // inPass_: either Drop sees the pass over, or this sees the count.
    inPass_.store(nullptr, std::memory_order_seq_cst);
    if (!anyKept && pendingCount_.load(std::memory_order_seq_cst) == 0) return true;

    threads::scoped_lock hold(holdLock);
    const size_t before = pending_.size();
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const PendingRelease& release) { return release.payload == payload; }),
                   pending_.end());
    pendingCount_.fetch_sub(before - pending_.size(), std::memory_order_relaxed);
    if (!anyKept) return true;
    // Drop never erases an entry while its pass runs, so Keep's entry is
    // still there; with no holder left, every keeper released it during
    // the pass and the pass frees it.
    auto it = entries_.find(payload);
    if (it == entries_.end()) return false;
    it->second.inPass = false;
    if (!it->second.holders.empty()) return false;
    Forget(it);
    return true;
}

HoldTable::Release HoldTable::DropHolds(void* payload, uint32_t holder) noexcept {
    Release release;
    if (payload == nullptr) return release;
    threads::scoped_lock hold(holdLock);
    auto it = entries_.find(payload);
    if (it != entries_.end()) {
        std::vector<uint32_t>& holders = it->second.holders;
        auto mine = std::find(holders.begin(), holders.end(), holder);
        if (mine != holders.end()) {
            holders.erase(mine);
            if (holders.empty() && !it->second.inPass) {
                release.freed = true;
                release.kept = {payload, it->second.handle, it->second.length};
                Forget(it);
            }
            return release;
        }
    }
    // No hold of holder: perhaps its call still runs and will answer Keep.
    pendingCount_.fetch_add(1, std::memory_order_seq_cst);
    if (inPass_.load(std::memory_order_seq_cst) == payload) {
        try {
            pending_.push_back({payload, holder});
            return release;
        } catch (...) {
            // Without room to remember it the release is lost; the payload
            // stays kept, which is safe.
        }
    }
    pendingCount_.fetch_sub(1, std::memory_order_relaxed);
    return release;
}

std::vector<KeptPayload> HoldTable::TakeAll() {
    threads::scoped_lock hold(holdLock);
    std::vector<KeptPayload> kept;
    kept.reserve(entries_.size());
    for (const auto& [payload, entry] : entries_) kept.push_back({payload, entry.handle, entry.length});
    entries_.clear();
    keptCount_.Set(0);
    keptBytes_.Set(0);
    pending_.clear();
    pendingCount_.store(0);
    return kept;
}

void HoldTable::Forget(Entries::iterator entry) {
    keptCount_.Subtract(1);
    keptBytes_.Subtract(entry->second.length);
    entries_.erase(entry);
}

size_t HoldTable::CountHolds(void* payload) {
    threads::scoped_lock hold(holdLock);
    auto it = entries_.find(payload);
    return it == entries_.end() ? 0 : it->second.holders.size();
}

size_t HoldTable::KeptPayloads() {
    threads::scoped_lock hold(holdLock);
    return entries_.size();
}

}  // namespace zv
