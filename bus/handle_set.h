// A set of nonzero request handles in one flat array (open addressing,
// linear probing): about five to eleven bytes per handle, where a node-based
// set would take forty or more. Handles are only ever added, never
// removed, so no slot is ever vacated.
//
// Not synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv {

class HandleSet {
public:
    bool contains(uint32_t handle) const;
    // True when it was added, false when it was there already. May throw
    // std::bad_alloc, with the set unchanged.
    bool insert(uint32_t handle);
    size_t size() const { return count_; }
    size_t bytes() const { return slots_.capacity() * sizeof(uint32_t); }

private:
    static size_t Probe(uint32_t handle, size_t mask);
    void Grow();

    std::vector<uint32_t> slots_;  // 0 marks a free slot; the size is a power of two
    size_t count_ = 0;
};

}  // namespace zv
