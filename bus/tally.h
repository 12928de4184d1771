// The counters behind the core's statistics: what the bus and the host add
// to where things happen, and what a reader on any thread reads without a
// lock and without ever making the writer wait.
//
// Every counter is one relaxed atomic. A reader sees each one exact, but
// two counters read one after the other share no common instant. Writers
// keep to counters on cache lines their own thread writes anyway, so that
// counting costs a store and no transfer between processors.
//
// A build with ZIZUVAVIZAV_STATISTICS=0 (made only to measure what counting
// costs) compiles every addition out; every counter then reads 0.
#pragma once

#include <atomic>
#include <cstdint>

#ifndef ZIZUVAVIZAV_STATISTICS
#define ZIZUVAVIZAV_STATISTICS 1
#endif

namespace zv {

inline constexpr bool kStatistics = ZIZUVAVIZAV_STATISTICS != 0;

// A counter that one thread at a time changes (its owner, or whoever holds
// the lock it is changed under): a load and a store, no read-modify-write.
class Tally {
public:
    void Add(uint64_t amount = 1) noexcept {
        if constexpr (kStatistics)
            value_.store(value_.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }
    // For the figures that go down again (what is held now).
    void Subtract(uint64_t amount) noexcept {
        if constexpr (kStatistics)
            value_.store(value_.load(std::memory_order_relaxed) - amount, std::memory_order_relaxed);
    }
    void Set(uint64_t value) noexcept {
        if constexpr (kStatistics) value_.store(value, std::memory_order_relaxed);
    }
    uint64_t Read() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> value_{0};
};

// A counter that any number of threads add to at once. For paths that are
// costly anyway (a thread started, a lock taken); posters' counters are
// striped instead (poster_tallies.h).
class SharedTally {
public:
    void Add(uint64_t amount = 1) noexcept {
        if constexpr (kStatistics) value_.fetch_add(amount, std::memory_order_relaxed);
    }
    uint64_t Read() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> value_{0};
};

}  // namespace zv
