/*
 * Moves the table from loading to frozen to retiring and back to loading, and holds the plugin
 * records meanwhile. The guard is taken exclusively to add or drop records and shared to read
 * them; Records() skips it and relies on the phase alone.
 */
#include "bus/plugin_table.h"

#include <cassert>

namespace zv {

void PluginTable::Insert(PluginRecord record, bool atFront) {
    assert(phase_.load() == Phase::kLoading);
    threads::exclusive_lock hold(guard_);
    records_.insert(atFront ? records_.begin() : records_.end(), std::move(record));
}

void PluginTable::Freeze() {
    assert(phase_.load() == Phase::kLoading);
    phase_.store(Phase::kFrozen);
}

void PluginTable::Retire() {
    assert(phase_.load() != Phase::kLoading);
    phase_.store(Phase::kRetiring);
}

void PluginTable::Clear() {
    threads::exclusive_lock hold(guard_);
    records_.clear();
    phase_.store(Phase::kLoading);
}

std::vector<PluginRecord>& PluginTable::Records() {
    // Without the guard: only while nothing inserts (see the phases).
    assert(phase_.load() != Phase::kLoading);
    return records_;
}

// The exclusive side is granted only when no shared holder is left, so taking it and letting go at
// once is the whole wait.
void PluginTable::WaitForReaders() { threads::exclusive_lock hold(guard_); }

size_t PluginTable::size() {
    threads::shared_lock hold(guard_);
    return records_.size();
}

}  // namespace zv
