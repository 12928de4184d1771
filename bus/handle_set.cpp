/*
 * Keeps handles in a flat array by hashing each one to a starting slot and walking forward from
 * there, with wraparound, until the handle or a free slot turns up.
 */
#include "bus/handle_set.h"

#include <cassert>

namespace zv {

size_t HandleSet::Probe(uint32_t handle, size_t mask) {
    // A full avalanche mix: plugins often count their handles up by one.
    uint32_t h = handle;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h & mask;
}

bool HandleSet::contains(uint32_t handle) const {
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Probe(handle, mask);; i = (i + 1) & mask) {
        if (slots_[i] == handle) return true;
        // Insertion takes the first free slot on this same walk, so meeting one proves that the
        // handle is absent.
        if (slots_[i] == 0) return false;
    }
}

bool HandleSet::insert(uint32_t handle) {
    assert(handle != 0);
    if (contains(handle)) return false;
    // At most three quarters full: probes stay short, and always end.
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    const size_t mask = slots_.size() - 1;
    size_t i = Probe(handle, mask);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = handle;
    ++count_;
    return true;
}

void HandleSet::Grow() {
    // With 16 slots the 13th handle (13 * 4 = 52 > 48) doubles the table. Allocating first leaves
    // slots_ untouched if that throws.
    std::vector<uint32_t> grown(slots_.empty() ? 16 : slots_.size() * 2, 0);
    const size_t mask = grown.size() - 1;
    for (uint32_t handle : slots_) {
        if (handle == 0) continue;
        size_t i = Probe(handle, mask);
        while (grown[i] != 0) i = (i + 1) & mask;
        grown[i] = handle;
    }
    slots_.swap(grown);
}

}  // namespace zv
