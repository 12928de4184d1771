#include "bus/holds.h"

namespace {
constexpr size_t kMaxSpareNodes = 256;
}

HoldTable::HoldTable() { spare_.reserve(kMaxSpareNodes); }

void HoldTable::AddHold(void* payload, HolderKey holder) {
    if (payload == nullptr) return;
    threads::scoped_lock hold(holdLock_);
    if (spare_.empty()) {
        holds_.emplace(payload, holder);
        return;
    }
    Table::node_type node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = payload;
    node.mapped() = holder;
    holds_.insert(std::move(node));
}

DropResult HoldTable::DropHolds(void* payload, HolderKey holder) {
    if (payload == nullptr) return {false, true};
    threads::scoped_lock hold(holdLock_);
    bool removed = false;
    auto [it, end] = holds_.equal_range(payload);
    while (it != end) {
        if (it->second != holder) {
            ++it;
            continue;
        }
        auto next = std::next(it);
        Table::node_type node = holds_.extract(it);
        if (spare_.size() < kMaxSpareNodes) spare_.push_back(std::move(node));
        removed = true;
        it = next;
    }
    return {removed, holds_.find(payload) == holds_.end()};
}

size_t HoldTable::CountHolds(void* payload) {
    threads::scoped_lock hold(holdLock_);
    return holds_.count(payload);
}
