// The stress fixture plugin: one copy per role (see stress_control.h).
// Posters and flooders start their threads in Open and post once the test
// says go, until their count is reached or Close tells them to end. Every
// copy checks and records each event it receives. Keepers keep payloads and
// release them from threads of their own; answerers answer every request
// from its Read call.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_set>

#include "stress/stress_control.h"

namespace {

using namespace stress;
using Clock = std::chrono::steady_clock;

// StressControlBlock hands out this object's address, so the test and the plugin's threads work on
// the same fields. Load already reads the role and id from it.
Control control;
// Set in Load and read without a lock by every thread that posts, so it must be in place before
// Open starts them.
HostCallbackFunction post = nullptr;
// Open clears this and Close sets it; poster loops, both releasers and Read look at it to know
// when to finish.
std::atomic<bool> ending{false};
std::vector<std::thread> threads;

// Close takes one deadline from this, shared by all poster threads and by the Read calls still
// inside.
constexpr auto kCloseWait = std::chrono::seconds(30);

// Takes the record by value, so callers can pass a temporary and the callback gets the address of
// a private copy. The result starts filled in, so a callback that wrote nothing would yield 12345
// rather than an indeterminate value.
int32_t Post(EventRecord record) {
    PostResult result{sizeof(PostResult), 1, 12345};
    post(&record, &result);
    return result.Result;
}

// Zeroes everything first, so Body, Address and any field not set here are 0 unless the caller
// fills them in afterwards. The data pointer is stored as it is, so the buffer must stay valid
// until Post returns.
EventRecord Record(uint32_t source, uint32_t flags, uint32_t handle, const void* data, uint32_t length) {
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Version = 1;
    record.Source = source;
    record.Flags = flags;
    record.Handle = handle;
    record.Data = const_cast<void*>(data);
    record.Length = length;
    return record;
}

// Pattern bytes from offset on; the bytes before it are the caller's.
void FillPayload(std::vector<uint8_t>& buffer, uint32_t thread, uint32_t seq, uint32_t length, uint32_t offset = 0) {
    // The buffer only grows, so it may be longer than this payload; callers must pass the length
    // on themselves.
    if (buffer.size() < length) buffer.resize(length);
    // The index counts from the start of the payload even when an offset is given, which is how
    // PayloadIntact recomputes it.
    for (uint32_t i = offset; i < length; ++i) buffer[i] = PayloadByte(control.id, thread, seq, i);
}

// Every pattern byte of short payloads, a sample of long ones.
bool PayloadIntact(const void* data, uint32_t length, uint32_t source, const StressMark& mark, size_t offset = 0) {
    // A null pointer and a zero length must come together; one without the other counts as damage.
    if (length != mark.length || (length == 0) != (data == nullptr)) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t step = length <= 4096 ? 1 : 61;
    for (size_t i = offset; i < length; i += step)
        if (bytes[i] != PayloadByte(source, mark.thread, mark.seq, i)) return false;
    // A stride of 61 can step over the end: at length 5000 from offset 0 the last index visited is
    // 4976 at most, so byte 4999 is checked here. The first test also keeps length - 1 from
    // wrapping at 0.
    return length <= offset || bytes[length - 1] == PayloadByte(source, mark.thread, mark.seq, length - 1);
}

// An xorshift generator with a multiplied output; equal seeds give equal sequences.
class Rng {
public:
    // The low bit is forced on because a state of 0 would stay 0 for ever.
    explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull | 1) {}
    uint32_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // n must not be 0, so callers that pick from a list check first that it is not empty.
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint64_t state_;
};

// Event picks from these with Below(9), so the number of entries and that bound must change
// together.
constexpr uint32_t kClassBits[] = {EVENT_CLASS_0, EVENT_CLASS_1, EVENT_CLASS_2, EVENT_CLASS_3, EVENT_CLASS_4,
                                   EVENT_CLASS_5, EVENT_CLASS_6, EVENT_CLASS_7, EVENT_CLASS_8};

// ------------------------------------------------------------- receiving --

enum class How { kWrite, kNotifyOthers, kNotifyAll };

// Holds the delivered pointer, not a copy of the bytes, along with what PayloadIntact needs to
// check them again just before the release.
struct Kept {
    void* data;
    uint32_t length;
    uint32_t source;
    StressMark mark;
    size_t offset;  // where the pattern bytes begin
};

uint32_t KeeperTake(const Kept& kept);

// Runs on the delivery thread; returns Keep. Write events carry their mark
// in Body, broadcasts at the start of the payload.
uint32_t Receive(void* data, uint32_t length, uint32_t source, const uint8_t* body, How how) {
    StressMark mark;
    size_t offset = 0;
    if (how == How::kWrite) {
        // Copied out rather than cast, since a byte array need not be aligned for StressMark.
        std::memcpy(&mark, body, sizeof mark);
    } else {
        BroadcastHeader header;
        // Too short to hold a header means it cannot be one of the fixture's broadcasts; it is
        // left uncounted and not kept.
        if (data == nullptr || length < sizeof header) return 0;
        std::memcpy(&header, data, sizeof header);
        // IOCTL passes 0 as the source, so the poster's id has to come from the payload itself.
        source = header.source;
        mark = header.mark;
        offset = sizeof header;
    }
    if (mark.magic != kMagic) return 0;  // the core's own events
    ++control.deliveries;
    const Audience expected = how == How::kWrite          ? Audience::kWrite
                              : how == How::kNotifyOthers ? Audience::kOthers
                                                          : Audience::kAll;
    // The route an event arrived by must match the audience in its mark. One marked kNobody
    // matches no route, so its arrival always counts here.
    if (mark.audience != static_cast<uint32_t>(expected) || !PayloadIntact(data, length, source, mark, offset))
        ++control.badPayloads;
    // Answers stay out of the reception records: their sequence is only the index within a Read
    // call, so 0 and 1 come again and again and would look like duplicates.
    if (mark.thread == kAnswerThread) {
        ++control.answersSeen;
        // A wrapping sum does not depend on order, so it can be compared with answersAcceptedHash
        // however the answers were interleaved.
        control.answersHash += AnswerHash(mark.handle, mark.seq);
    } else {
        // Source 2 and thread 3 give the key 0x0000000200000003. A new entry starts with last at
        // -1, so sequence 0 is in order.
        Reception& reception = control.received[uint64_t{source} << 32 | mark.thread];
        if (!reception.seen.Set(mark.seq)) ++reception.duplicates;
        // Gaps are not counted, as refused posts use up numbers too. For 0, 2, 1 the final 1 is
        // out of order; a repeat of the latest number counts both here and as a duplicate.
        if (static_cast<int64_t>(mark.seq) <= reception.last) ++reception.outOfOrder;
        reception.last = mark.seq;
    }
    if (control.slowEveryMs != 0) {
        // The delivery thread alone calls Write: no lock needed.
        static auto lastPause = std::chrono::steady_clock::now();
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPause >= std::chrono::milliseconds(control.slowEveryMs)) {
            // Read before the sleep, so that a refusal during the sleep already satisfies the wait
            // below.
            const uint64_t refusedBefore = control.floodRefusals != nullptr ? control.floodRefusals->load() : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(control.slowMs));
            // Measured from before the sleep, so slowAtMostMs bounds the whole pause and includes
            // slowMs.
            const auto giveUp = now + std::chrono::milliseconds(control.slowAtMostMs);
            while (control.floodRefusals != nullptr && control.floodRefusals->load() == refusedBefore &&
                   !control.stopping.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Taken anew after the pause, so the next interval starts at its end and the pause
            // itself does not count towards it.
            lastPause = std::chrono::steady_clock::now();
        }
    }
    if (control.role == Role::kKeeper && data != nullptr) return KeeperTake({data, length, source, mark, offset});
    return 0;
}

// --------------------------------------------------------------- keeping --

std::mutex keeperLock;
// The delivery thread and both releasers wait on this with different conditions, hence notify_all:
// waking just one could pick a thread that has nothing to do.
std::condition_variable keeperWake;
std::deque<Kept> toRelease;           // released later, in order
std::unordered_set<void*> stillKept;  // addresses kept and not yet released
bool promptPending = false;           // a release to make while its call waits
// Meaningful only while promptPending is true; both are guarded by keeperLock.
Kept prompt{};
uint64_t keepCount = 0;

// Called by both releaser threads without keeperLock held. The bytes are checked before the
// release is posted, because afterwards the memory is no longer the keeper's to read. keepLock is
// taken only after the post, so it is not held across the host callback.
void ReleaseOne(const Kept& kept) {
    const bool intact = PayloadIntact(kept.data, kept.length, kept.source, kept.mark, kept.offset);
    const int32_t result = Post(Record(control.id, EVENT_RELEASE, 0, kept.data, 0));
    std::lock_guard<std::mutex> hold(control.keepLock);
    if (!intact) ++control.changedWhileKept;
    if (result == POST_OK)
        ++control.released;
    else
        ++control.releaseRefused;
}

// Runs on the delivery thread and decides the Keep answer: 0 lets the payload go, 1 keeps it, with
// the release made by one of the releaser threads.
uint32_t KeeperTake(const Kept& kept) {
    std::unique_lock<std::mutex> hold(keeperLock);
    ++keepCount;
    if (keepCount % 4 == 0) return 0;  // some payloads are let go at once
    {
        // Taken inside keeperLock; ReleaseOne takes keepLock alone, so the two locks are never
        // nested the other way round.
        std::lock_guard<std::mutex> counters(control.keepLock);
        ++control.kept;
    }
    // With the default of 16 this picks calls 1, 17, 33 and so on.
    if (control.promptReleaseEvery > 0 && keepCount % control.promptReleaseEvery == 1) {
        // Released from another thread while this call still runs: the Keep
        // that follows must not hold the payload any more.
        prompt = kept;
        promptPending = true;
        keeperWake.notify_all();
        // Waiting gives up keeperLock, which PromptReleaser needs to pick up the payload. It
        // clears promptPending only after the release has been posted, so the return below comes
        // after it.
        keeperWake.wait(hold, [] { return !promptPending; });
        std::lock_guard<std::mutex> counters(control.keepLock);
        ++control.releasedInCall;
        return 1;
    }
    // A failed insert means the same address was delivered again before its release was begun. The
    // payload is queued all the same, since this call answers Keep 1 too.
    if (!stillKept.insert(kept.data).second) {
        std::lock_guard<std::mutex> counters(control.keepLock);
        ++control.keptTwice;
    }
    toRelease.push_back(kept);
    keeperWake.notify_all();
    return 1;
}

// Releases kept payloads a little after they came, so that answers stay in
// flight for a while; drains everything once the plugin closes.
void LateReleaser() {
    std::unique_lock<std::mutex> hold(keeperLock);
    for (;;) {
        keeperWake.wait_for(hold, std::chrono::milliseconds(1), [] { return !toRelease.empty() || ending.load(); });
        // The thread ends only when the queue is empty as well as ending being set, so payloads
        // queued before the close are still released.
        if (toRelease.empty()) {
            if (ending.load()) return;
            continue;
        }
        std::deque<Kept> batch;
        // Takes the whole queue at once, so the posts can be made without the lock while the
        // delivery thread queues more.
        batch.swap(toRelease);
        // An address leaves the set before its release: once released, the
        // bus may hand the same address out again.
        for (const Kept& kept : batch) stillKept.erase(kept.data);
        hold.unlock();
        for (const Kept& kept : batch) ReleaseOne(kept);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        hold.lock();
    }
}

// Serves the one payload KeeperTake is waiting on. A pending release is made even when ending is
// set, as the delivery thread would otherwise wait for ever.
void PromptReleaser() {
    std::unique_lock<std::mutex> hold(keeperLock);
    for (;;) {
        keeperWake.wait(hold, [] { return promptPending || ending.load(); });
        if (!promptPending) return;
        const Kept kept = prompt;
        hold.unlock();
        ReleaseOne(kept);
        hold.lock();
        // Cleared only once the release has been posted; clearing it earlier would let the
        // delivery call return Keep before the release.
        promptPending = false;
        keeperWake.notify_all();
    }
}

// -------------------------------------------------------------- answering --

void Answer(uint32_t handle) {
    // Even handles get one answer, odd ones two. Handle 5 gets payloads of 35 and 48 bytes; handle
    // 300 gets a single answer with no payload, as 2100 % 300 is 0.
    const uint32_t answers = 1 + handle % 2;
    std::vector<uint8_t> buffer;
    for (uint32_t index = 0; index < answers; ++index) {
        const uint32_t length = (handle * 7 + index * 13) % 300;
        FillPayload(buffer, kAnswerThread, index, length);
        EventRecord record = Record(control.id, EVENT_CLASS_3, handle, length == 0 ? nullptr : buffer.data(), length);
        const StressMark mark{kMagic, kAnswerThread, index, handle, length, static_cast<uint32_t>(Audience::kWrite)};
        std::memcpy(record.Body, &mark, sizeof mark);
        // A refused answer is not retried and stays out of the count and hash, which cover
        // accepted answers only.
        if (Post(record) != POST_OK) continue;
        std::lock_guard<std::mutex> hold(control.answerLock);
        ++control.answersAccepted;
        control.answersAcceptedHash += AnswerHash(handle, index);
    }
}

// ---------------------------------------------------------------- posting --

class Poster {
public:
    // Seeded from the plugin id and thread index, so each thread draws its own numbers and draws
    // the same ones in every run. The log is held by reference, so control.logs must not be
    // resized while the thread runs.
    Poster(int index, PosterLog& log)
        : index_(static_cast<uint32_t>(index)), log_(log), rng_(uint64_t{control.id} << 16 | index_) {}

    void Run() {
        while (!control.go.load() && !ending.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Attempts count whether or not the bus accepts them, so a thread facing steady refusals
        // still reaches its bound.
        while (!ending.load() && log_.attempts < control.postsPerThread) {
            ++log_.attempts;
            if (control.role == Role::kFlooder)
                Flood();
            else
                Step();
        }
        // Close joins a thread only after seeing this, so it comes after the last post.
        log_.finished.store(true);
    }

private:
    // One post of the mix, chosen at random.
    void Step() {
        // The bounds are cumulative: below 400 is 40 percent, 400 to 549 is 15 percent, and so on.
        // A choice that lacks what it needs, such as a live handle, falls through to the plain
        // event at the end.
        const uint32_t r = rng_.Below(1000);
        if (r < 400) return (void)Event(Audience::kWrite, 0, SmallLength());
        if (r < 550) return (void)Event(Audience::kWrite, 0, 0);
        if (r < 600) return (void)Event(Audience::kOthers, 0, SmallLength());
        if (r < 630) return (void)Event(Audience::kAll, 0, SmallLength());
        if (r < 650) return (void)Event(Audience::kNobody, 0, SmallLength());
        if (r < 740) {
            if (!live_.empty()) return (void)Event(Audience::kWrite, live_[rng_.Below(live_.size())], SmallLength());
        } else if (r < 770) {
            // Setting the top bit puts the handle at or above kUnregisteredBase, where no poster
            // requests any.
            return Refused(kUnregisteredBase | rng_.Next(), __LINE__);
        } else if (r < 790) {
            if (!cancelled_.empty()) return Refused(cancelled_[rng_.Below(cancelled_.size())], __LINE__);
        } else if (r < 840) {
            if (requested_ < control.requestsPerThread) return Request(FreshHandle(), true);
        } else if (r < 870) {
            if (!live_.empty()) return Cancel();
        } else if (r < 930) {
            return ForgedRelease();
        } else if (r < 950) {
            // Requests a cancelled handle again. It stays in the cancelled list, so later answers
            // for it are still expected to be refused.
            if (!cancelled_.empty()) return Request(cancelled_[rng_.Below(cancelled_.size())], false);
        }
        Event(Audience::kWrite, 0, SmallLength());
    }

    void Flood() {
        // From 8192 to 100351 bytes.
        const uint32_t length = 8192 + rng_.Below(90 * 1024);
        Event(Audience::kWrite, 0, length);
    }

    // One in 64 is up to 16384 bytes, the rest up to 512. Never 0, so callers always get a
    // payload.
    uint32_t SmallLength() { return rng_.Below(64) == 0 ? 1 + rng_.Below(16384) : 1 + rng_.Below(512); }

    uint32_t FreshHandle() const {
        // Threads interleave their handles: with base 1000 and 4 threads, index 2 requests 1002,
        // 1006, 1010. No two threads of a copy share one while the range does not wrap.
        return control.handleBase + static_cast<uint32_t>(requested_) * static_cast<uint32_t>(control.threads) + index_;
    }

    // An event of the given audience (an answer when handle is not 0); its
    // sequence number counts as accepted when the bus says POST_OK.
    int32_t Event(Audience audience, uint32_t handle, uint32_t length) {
        // Used up even when the post is refused, so the accepted sets may have gaps but no number
        // is reused.
        const uint32_t seq = seq_++;
        uint32_t flags = 0;
        switch (audience) {
            case Audience::kWrite: flags = kClassBits[rng_.Below(9)]; break;
            case Audience::kOthers: flags = EVENT_NOTIFY_OTHERS | (rng_.Below(2) ? EVENT_CLASS_1 : 0); break;
            case Audience::kAll: flags = EVENT_NOTIFY_ALL | (rng_.Below(2) ? EVENT_CLASS_2 : 0); break;
            case Audience::kNobody: flags = rng_.Below(2) ? 0 : EVENT_CANCEL; break;
            case Audience::kCount: break;
        }
        const StressMark mark{kMagic, index_, seq, handle, 0, static_cast<uint32_t>(audience)};
        const bool broadcast = audience == Audience::kOthers || audience == Audience::kAll;
        EventRecord record = Record(control.id, flags, handle, nullptr, 0);
        if (broadcast) {
            // The header counts towards the length: 100 pattern bytes and a 28-byte header make
            // 128, with the pattern starting at index 28.
            const uint32_t total = length + static_cast<uint32_t>(sizeof(BroadcastHeader));
            const BroadcastHeader header{control.id, {kMagic, index_, seq, handle, total, mark.audience}};
            // Must come before the header copy and before data() is taken, because it may grow the
            // buffer and move it.
            FillPayload(buffer_, index_, seq, header.mark.length, sizeof header);
            std::memcpy(buffer_.data(), &header, sizeof header);
            record.Data = buffer_.data();
            record.Length = header.mark.length;
        } else if (length != 0) {
            FillPayload(buffer_, index_, seq, length);
            record.Data = buffer_.data();
            record.Length = length;
        } else {
            // Data without Length and Length without Data are no payload.
            if (buffer_.empty()) buffer_.resize(1);
            // Shape 0 sets neither field, 1 only Data, 2 only Length. The buffer was made
            // non-empty above so that shape 1 has a real pointer.
            const uint32_t shape = rng_.Below(3);
            if (shape == 1) record.Data = buffer_.data();
            if (shape == 2) record.Length = 1 + rng_.Below(100);
        }
        StressMark posted = mark;
        // The mark states what the receiver should see: for a Length without Data that is 0, not
        // the number in the record.
        posted.length = record.Data != nullptr ? record.Length : 0;
        std::memcpy(record.Body, &posted, sizeof posted);
        record.Address = rng_.Next();
        const int32_t result = Post(record);
        if (result == POST_OK) {
            log_.accepted[static_cast<size_t>(audience)].Set(seq);
            ++log_.acceptedPosts;
        } else if (result == POST_NO_MEMORY) {
            ++log_.noMemory;
            // Lets a receiver that is pausing until the flood meets the bound go on.
            if (control.floodRefusals != nullptr) control.floodRefusals->fetch_add(1);
            // The queue is full: give the delivery thread a moment.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        } else if (!control.stopping.load()) {
            Wrong(__LINE__);
        }
        return result;
    }

    // An answer for a handle that was never requested or is cancelled.
    void Refused(uint32_t handle, uint32_t line) {
        // Takes a number from the same sequence as Event, so a wrongly delivered answer can be
        // told apart in the receivers' records.
        const uint32_t seq = seq_++;
        const uint32_t length = SmallLength();
        FillPayload(buffer_, index_, seq, length);
        EventRecord record = Record(control.id, EVENT_CLASS_0, handle, buffer_.data(), length);
        const StressMark mark{kMagic, index_, seq, handle, length, static_cast<uint32_t>(Audience::kWrite)};
        std::memcpy(record.Body, &mark, sizeof mark);
        const int32_t result = Post(record);
        if (result == POST_OK) {
            // Delivered all the same: the receivers' check shows it too.
            log_.accepted[static_cast<size_t>(Audience::kWrite)].Set(seq);
            // The caller's line is recorded, which tells an unregistered handle from a cancelled
            // one.
            Wrong(line);
        }
        if (result == POST_NO_MEMORY) ++log_.noMemory;
    }

    void Request(uint32_t handle, bool fresh) {
        const uint32_t length = rng_.Below(3) == 0 ? 0 : 1 + rng_.Below(64);
        FillPayload(buffer_, index_, 0, length);
        EventRecord record = Record(0, EVENT_CLASS_4, handle, length == 0 ? nullptr : buffer_.data(), length);
        record.Address = rng_.Next();
        ++log_.requests;
        const int32_t result = Post(record);
        // Advances even when the request is refused, so the next fresh handle is always a new one.
        if (fresh) ++requested_;
        if (result == POST_OK) {
            ++log_.acceptedPosts;
            if (fresh) {
                live_.push_back(handle);
                // The most recent few stay in use; older ones are left alone.
                if (live_.size() > 8) live_.erase(live_.begin());
            }
        } else if (!(result == POST_DROPPED && control.stopping.load())) {
            Wrong(__LINE__);
        }
    }

    // Needs a non-empty live list. The handle moves to the cancelled list only after POST_OK,
    // since from then on answers for it must be refused.
    void Cancel() {
        const size_t which = rng_.Below(live_.size());
        const uint32_t handle = live_[which];
        ++log_.cancels;
        const int32_t result = Post(Record(0, EVENT_CANCEL, handle, nullptr, 0));
        if (result != POST_OK) return Wrong(__LINE__);
        ++log_.acceptedPosts;
        live_.erase(live_.begin() + static_cast<long>(which));
        cancelled_.push_back(handle);
        if (cancelled_.size() > 8) cancelled_.erase(cancelled_.begin());
    }

    // A release of something this plugin never kept changes nothing.
    void ForgedRelease() {
        // A null pointer, this thread's own buffer and a made-up address. Only the pointer value
        // is posted; nothing here reads through it.
        void* const candidates[] = {nullptr, buffer_.data(), reinterpret_cast<void*>(uintptr_t{rng_.Next()} << 4)};
        ++log_.releases;
        const int32_t result = Post(Record(control.id, EVENT_RELEASE, 0, candidates[rng_.Below(3)], 0));
        if (result != POST_OK) return Wrong(__LINE__);
        ++log_.acceptedPosts;
    }

    void Wrong(uint32_t line) {
        if (log_.wrongResults++ == 0) log_.firstWrong = line;
    }

    // Must stay declared before rng_, whose initialiser uses it: members are initialised in
    // declaration order.
    const uint32_t index_;
    PosterLog& log_;
    Rng rng_;
    // Reused for every post and grown to the largest payload so far.
    std::vector<uint8_t> buffer_;
    uint32_t seq_ = 0;
    uint64_t requested_ = 0;
    std::vector<uint32_t> live_;       // requested, not cancelled
    std::vector<uint32_t> cancelled_;  // cancelled by this thread
};

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up by STRESS_CONTROL_SYMBOL.
extern "C" ZIZUVAVIZAV_EXPORT Control* StressControlBlock() { return &control; }

int32_t Load(HostInfo* host, PluginInfo* info) {
    post = host->Callback;
    info->ID = control.id;
    for (uint32_t& mask : info->SubscriptionMasks) mask = 0xFFFFFFFFu;
    // Posters and flooders take neither events nor requests; they only post.
    info->TakesEvents = control.role == Role::kReceiver || control.role == Role::kKeeper;
    info->TakesRequests = control.role == Role::kAnswerer;
    return 0;
}

int32_t Open(OpenRequest*, OpenResult*) {
    ending.store(false);
    if (control.role == Role::kPoster || control.role == Role::kFlooder) {
        // Sized before any thread starts, because each Poster keeps a reference to its element.
        // Results of an earlier Open are discarded.
        control.logs = std::vector<PosterLog>(static_cast<size_t>(control.threads));
        for (int i = 0; i < control.threads; ++i)
            threads.emplace_back([i] { Poster(i, control.logs[static_cast<size_t>(i)]).Run(); });
    }
    if (control.role == Role::kKeeper) {
        threads.emplace_back(LateReleaser);
        // A thread of its own, so a delivery call waiting on a prompt release is not held up
        // behind a batch of late ones.
        threads.emplace_back(PromptReleaser);
    }
    return 0;
}

int32_t Close(CloseRequest*, CloseResult*) {
    {
        // Setting the flag under the lock keeps PromptReleaser, which waits without a timeout,
        // from testing its condition just before the change and then missing the notification.
        std::lock_guard<std::mutex> hold(keeperLock);
        ending.store(true);
    }
    keeperWake.notify_all();
    const auto deadline = Clock::now() + kCloseWait;
    if (control.role == Role::kPoster || control.role == Role::kFlooder) {
        // A thread still inside the host callback after this long is stuck
        // there: counted, and left behind rather than joined for ever.
        for (size_t i = 0; i < threads.size(); ++i) {
            // std::thread has no timed join, so the flag is polled. threads[i] and logs[i] belong
            // together because Open creates them in the same order.
            while (!control.logs[i].finished.load() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (control.logs[i].finished.load()) {
                threads[i].join();
            } else {
                ++control.leftBlocked;
                threads[i].detach();
            }
        }
    } else {
        for (std::thread& thread : threads) thread.join();
    }
    // Every thread has been joined or detached by now; destroying a joinable one would end the
    // process.
    threads.clear();
    while (control.readsInside.load() != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control.leftBlocked += control.readsInside.load();
    return 0;
}

int32_t Unload(UnloadRequest*, UnloadResult*) {
    // Calling an empty std::function would throw, so the hook is optional.
    if (control.onUnload) control.onUnload();
    return 0;
}

int32_t Read(ReadRequest* request, ReadResult*) {
    // Raised before ending is tested: a Read that still finds ending false is already counted when
    // Close, having set it, looks at readsInside.
    ++control.readsInside;
    ++control.readCalls;
    if (request->Handle != 0 && !ending.load()) Answer(request->Handle);
    --control.readsInside;
    return 0;
}

int32_t Write(WriteRequest* request, WriteResult* result) {
    result->Keep = Receive(request->Data, request->Length, request->Source, request->Body, How::kWrite);
    return 0;
}

int32_t IOCTL(IoctlRequest* request, IoctlResult* result) {
    // Other operations are left alone, with the result untouched.
    if (request->Operation != IOCTL_NOTIFY_OTHERS && request->Operation != IOCTL_NOTIFY_ALL) return 0;
    const How how = request->Operation == IOCTL_NOTIFY_OTHERS ? How::kNotifyOthers : How::kNotifyAll;
    result->Keep = Receive(request->IoctlData.Data, request->IoctlData.Length, 0, nullptr, how);
    return 0;
}
