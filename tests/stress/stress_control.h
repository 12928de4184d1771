// The control block of the stress fixture plugin, shared by the fixture and
// the stress test (both C++, built by the same compiler, so standard types
// cross safely). The test opens each copy of stress_plugin.so before the
// core does, sets its role and figures, and after the core's Stop reads what
// the copy posted and received.
//
// Every event the fixture posts carries a StressMark in its Body, and a
// payload whose bytes follow from the mark, so that a receiver can tell
// exactly which post it got and whether the bytes are still the poster's.
//
// Who writes what: the test writes the set-up fields before Start and the
// two flags while the core runs. Each poster thread writes only its own
// PosterLog; the delivery thread alone writes a plugin's receptions; the
// keeper's and answerer's counters are written under lock or atomically.
// The test reads the results after Stop, once the fixture's Close has ended
// its threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "zizuvavizav_plugin.h"

namespace stress {

inline constexpr uint32_t kMagic = 0x53545253u;  // "STRS"
// The thread field of answers posted from Read calls.
inline constexpr uint32_t kAnswerThread = 0xFFFFFFFFu;
// Handles the posters request lie below this; answers for handles at or
// above it (never requested) must be refused.
inline constexpr uint32_t kUnregisteredBase = 0x80000000u;

// Who should receive an event, by its flags.
enum class Audience : uint32_t {
    kWrite,   // a class bit: every plugin that takes events (all masks open)
    kOthers,  // EVENT_NOTIFY_OTHERS: every plugin but the source, IOCTL 2
    kAll,     // EVENT_NOTIFY_ALL: every plugin, IOCTL 3
    kNobody,  // no class bit, no broadcast flag
    kCount
};

struct StressMark {
    uint32_t magic;
    uint32_t thread;  // poster thread, or kAnswerThread
    uint32_t seq;     // per thread from 0; for an answer its index within the Read call
    uint32_t handle;
    uint32_t length;  // the payload's length, 0 for none
    uint32_t audience;
};
static_assert(sizeof(StressMark) <= sizeof(EventRecord::Body));

// A broadcast reaches IOCTL without Source or Body, so its payload begins
// with them; the pattern bytes follow.
struct BroadcastHeader {
    uint32_t source;
    StressMark mark;
};

// The payload of a post, as a function of its source, thread, sequence and
// position, so that the receiver can check every byte.
inline uint8_t PayloadByte(uint32_t source, uint32_t thread, uint32_t seq, size_t index) {
    uint32_t h = source * 0x9E3779B1u ^ thread * 0x85EBCA77u ^ seq * 0xC2B2AE3Du;
    h ^= h >> 15;
    return static_cast<uint8_t>(h + index * 131u + (index >> 8));
}

// A growing set of sequence numbers.
class Bits {
public:
    // True when seq was not in the set before.
    bool Set(uint32_t seq) {
        const size_t word = seq / 64;
        if (word >= words_.size()) words_.resize(word + 1 + words_.size() / 2, 0);
        const uint64_t bit = uint64_t{1} << (seq % 64);
        const bool fresh = (words_[word] & bit) == 0;
        words_[word] |= bit;
        return fresh;
    }
    void Add(const Bits& other) {
        if (other.words_.size() > words_.size()) words_.resize(other.words_.size(), 0);
        for (size_t i = 0; i < other.words_.size(); ++i) words_[i] |= other.words_[i];
    }
    size_t Count() const {
        size_t count = 0;
        for (uint64_t word : words_) count += static_cast<size_t>(__builtin_popcountll(word));
        return count;
    }
    // The number of sequence numbers in exactly one of the two sets.
    size_t Difference(const Bits& other) const {
        size_t count = 0;
        const size_t n = std::max(words_.size(), other.words_.size());
        for (size_t i = 0; i < n; ++i) {
            const uint64_t a = i < words_.size() ? words_[i] : 0;
            const uint64_t b = i < other.words_.size() ? other.words_[i] : 0;
            count += static_cast<size_t>(__builtin_popcountll(a ^ b));
        }
        return count;
    }

private:
    std::vector<uint64_t> words_;
};

enum class Role : uint32_t {
    kPoster,    // threads post the whole mix: events, requests, answers, cancels, releases
    kFlooder,   // threads post large payloads as fast as the bus takes them
    kReceiver,  // takes every event, answers Keep 0
    kKeeper,    // takes every event, keeps payloads and releases them later from its own threads
    kAnswerer,  // takes requests and answers each from its Read call
};

// One poster thread's record of what it posted and what it was told.
struct PosterLog {
    Bits accepted[static_cast<size_t>(Audience::kCount)];  // sequence numbers answered POST_OK
    uint64_t attempts = 0;
    uint64_t acceptedPosts = 0;  // every kind of post answered POST_OK
    uint64_t noMemory = 0;
    uint64_t requests = 0;
    uint64_t cancels = 0;
    uint64_t releases = 0;
    // A result the bus must never give: an answer for an unregistered or
    // cancelled handle accepted, a request, cancellation or release
    // refused, or a live answer dropped while the core was not stopping.
    uint64_t wrongResults = 0;
    uint32_t firstWrong = 0;  // the line of the poster's check that failed first
    std::atomic<bool> finished{false};
};

// What one plugin received from one poster thread.
struct Reception {
    Bits seen;
    int64_t last = -1;
    uint64_t outOfOrder = 0;
    uint64_t duplicates = 0;
};

struct Control {
    // Set-up, before Start.
    Role role = Role::kReceiver;
    uint32_t id = 0;
    int threads = 0;                 // posters and flooders
    uint32_t handleBase = 0;         // posters: the first handle this copy requests
    uint64_t postsPerThread = 0;     // count bound of each thread
    uint64_t requestsPerThread = 0;  // posters: fresh handles each thread requests at most
    int slowEveryMs = 0;             // receivers: once this long has passed since the last pause, pause ...
    int slowMs = 0;                  // ... for this long (by the clock, so as often in a slow build as in a fast one)
    int slowAtMostMs = 0;            // ... and on until floodRefusals grows, up to this long in all
    // Counted by flooders at every refusal, read by pausing receivers, so
    // that each pause lasts until the flood has met the bound, however
    // slowly a loaded sanitizer build posts. Owned by the test.
    std::atomic<uint64_t>* floodRefusals = nullptr;
    int promptReleaseEvery = 16;  // keepers: every nth kept payload is released during its call
    // Run by Unload, which the core calls once every plugin has closed.
    std::function<void()> onUnload;

    // Set by the test while the core runs.
    std::atomic<bool> go{false};        // posters begin
    std::atomic<bool> stopping{false};  // the core is about to stop: refusals are expected

    // Poster results, one per thread.
    std::vector<PosterLog> logs;
    // Threads the fixture's Close found still inside the host callback.
    std::atomic<int> leftBlocked{0};

    // Receptions, by (source << 32 | thread); written by the delivery thread.
    std::map<uint64_t, Reception> received;
    uint64_t deliveries = 0;
    uint64_t badPayloads = 0;  // bytes that are not the poster's, or a mark that does not fit the call
    uint64_t answersSeen = 0;  // answers from Read calls received
    uint64_t answersHash = 0;

    // Keepers.
    std::mutex keepLock;
    uint64_t kept = 0;              // payloads answered Keep 1
    uint64_t released = 0;          // releases posted for them, answered POST_OK
    uint64_t releasedInCall = 0;    // of those, released before the call answered Keep
    uint64_t keptTwice = 0;         // an address kept again while still kept: freed too early
    uint64_t changedWhileKept = 0;  // bytes that changed between delivery and release
    uint64_t releaseRefused = 0;

    // Answerers.
    std::atomic<uint64_t> readCalls{0};
    std::atomic<int> readsInside{0};
    std::mutex answerLock;
    uint64_t answersAccepted = 0;
    uint64_t answersAcceptedHash = 0;
};

inline uint64_t AnswerHash(uint32_t handle, uint32_t index) {
    uint64_t h = (uint64_t{handle} << 8 | index) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

}  // namespace stress

// Exported by stress_plugin.so.
extern "C" typedef stress::Control* (*StressControlFunction)();
#define STRESS_CONTROL_SYMBOL "StressControlBlock"
