// Running out of memory inside the host callback: in a child process whose
// address space is limited to just above what it uses, requests with fresh
// handles, answers (with and without payloads), events with payloads and
// cancellations are posted until the bus answers POST_NO_MEMORY. The
// process must not abort, a refused post must leave nothing behind, and
// once the limit is lifted everything works again.
//
// The bus runs without its delivery thread while memory is short, so that
// everything accepted stays queued or in flight and the memory it takes
// is not given back; the child then starts delivery with the limit lifted.
// The child is the test program run afresh, not a fork: a forked child
// would inherit whatever free heap earlier tests left, which serves
// allocations without meeting the limit.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_callback.h"
#include "host/plugin_loader.h"
#include "support/core_harness.h"
#include "support/records.h"
#include "support/subprocess.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint32_t kPoster = 9;
constexpr const char* kChildVariable = "ZV_OUT_OF_MEMORY_CHILD";
// No kind of post may take more than this to meet the limit.
constexpr uint64_t kMostPosts = 20'000'000;

// The child's exit statuses: which check failed.
enum Failure : int {
    kLoaded = 10,
    kNeverRefused = 11,  // + kind
    kWrongResult = 30,   // + kind
    kLimit = 50,
    kLeftBehind,
    kNotDelivered,
    kRefusedRequestRegistered,
    kRefusedCancelKept,
    kAfterwards,
};

class AddressSpaceLimit {
public:
    AddressSpaceLimit() { getrlimit(RLIMIT_AS, &old_); }
    // Just above what the process maps now.
    bool Tighten(uint64_t headroom) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit tight = old_;
        tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
        return setrlimit(RLIMIT_AS, &tight) == 0;
    }
    void Lift() { setrlimit(RLIMIT_AS, &old_); }

private:
    rlimit old_;
};

// Through the host callback, as a plugin posts.
int32_t Post(EventRecord record) {
    PostResult result{sizeof(PostResult), 1, 12345};
    HostCallback(&record, &result);
    return result.Result;
}

// Posts make(i) for i = 0, 1, ... until the bus refuses one for memory;
// every other post must be accepted. Returns the index of the refused one,
// or exits the child with the failure.
uint64_t PostUntilRefused(int kind, const std::function<EventRecord(uint64_t)>& make) {
    for (uint64_t i = 0; i < kMostPosts; ++i) {
        const int32_t result = Post(make(i));
        if (result == POST_NO_MEMORY) return i;
        if (result != POST_OK) _exit(kWrongResult + kind);
    }
    _exit(kNeverRefused + kind);
}

// The child's whole run; returns its exit status.
int RunAtTheLimit() {
    PluginFolder folder;
    ProbeHandle receiver(folder.Install("probe", "receiver.so"));
    receiver->info.ID = 1;
    receiver->info.TakesEvents = 1;
    OpenAllMasks(receiver->info);
    Core core(folder.executable());
    // The queue bound must not refuse first: only memory may.
    core.bus.SetLimits({UINT64_MAX, "test"});
    core.bus.Open();
    if (!LoadPlugins(core)) return kLoaded;
    core.plugins.Freeze();
    static char payload[4096];
    std::fill(std::begin(payload), std::end(payload), 'p');
    AddressSpaceLimit limit;

    // Requests with fresh handles: the registrations grow.
    if (!limit.Tighten(uint64_t{8} << 20)) return kLimit;
    const uint64_t registered = PostUntilRefused(
        1, [](uint64_t i) { return MakeRecord(0, EVENT_CLASS_0, 0, nullptr, 0, static_cast<uint32_t>(1 + i)); });
    const auto refusedRequest = static_cast<uint32_t>(1 + registered);
    limit.Lift();

    // Answers for registered handles, each its own: waiters and the queue
    // grow, without and with payloads.
    uint32_t nextHandle = 1;
    uint64_t answers = 0;
    for (const uint32_t length : {0u, 64u}) {
        if (!limit.Tighten(uint64_t{4} << 20)) return kLimit;
        const uint64_t accepted = PostUntilRefused(2 + (length != 0), [&](uint64_t) {
            if (nextHandle >= refusedRequest) _exit(kNeverRefused + 2);
            return MakeRecord(kPoster, EVENT_CLASS_0, 0, payload, length, nextHandle++);
        });
        limit.Lift();
        // The refused answer did not take its handle.
        if (core.bus.Waiters().InFlight(nextHandle - 1)) return kLeftBehind;
        answers += accepted;
    }

    // Events with payloads.
    if (!limit.Tighten(uint64_t{4} << 20)) return kLimit;
    const uint64_t events =
        PostUntilRefused(4, [](uint64_t) { return MakeRecord(kPoster, EVENT_CLASS_0, 0, payload, sizeof payload); });
    limit.Lift();
    if (core.bus.QueuedRecords() != answers + events) return kLeftBehind;
    if (core.bus.Waiters().ActiveWaiters() != answers) return kLeftBehind;

    // Cancellations of registered handles, from the last registered down:
    // the cancelled set grows.
    if (!limit.Tighten(uint64_t{2} << 20)) return kLimit;
    const uint64_t cancelled = PostUntilRefused(5, [&](uint64_t i) {
        if (i + 1 >= registered) _exit(kNeverRefused + 5);
        return MakeCancel(static_cast<uint32_t>(registered - i));
    });
    const auto refusedCancel = static_cast<uint32_t>(registered - cancelled);
    limit.Lift();

    // With memory back, everything accepted is delivered and every answer
    // gives its handle back.
    core.bus.StartEventThread();
    const size_t queued = answers + events;
    if (!WaitUntil([&] { return receiver->CallsOf(ENTRY_KIND_WRITE).size() == queued; }, std::chrono::seconds(60)))
        return kNotDelivered;
    if (!WaitUntil([&] { return core.bus.Waiters().ActiveWaiters() == 0; })) return kNotDelivered;

    // What was refused changed nothing: the refused request did not
    // register its handle, the refused cancellation did not cancel its.
    if (Post(MakeEvent(kPoster, EVENT_CLASS_0, 0, "", refusedRequest)) != POST_DROPPED)
        return kRefusedRequestRegistered;
    if (Post(MakeEvent(kPoster, EVENT_CLASS_0, 0, "", refusedCancel)) != POST_OK) return kRefusedCancelKept;

    // An event is delivered, and a new handle is registered and answered.
    const uint32_t fresh = refusedRequest + 1;
    if (Post(MakeEvent(kPoster, EVENT_CLASS_0, 0, "after the limit")) != POST_OK) return kAfterwards;
    if (Post(MakeRequest(fresh, EVENT_CLASS_0, 0)) != POST_OK) return kAfterwards;
    const EventRecord answer = MakeEvent(kPoster, EVENT_CLASS_0, 0, "answer after the limit", fresh);
    if (Post(answer) != POST_OK) return kAfterwards;
    if (!WaitUntil([&] {
            size_t seen = 0;
            for (const ProbeCall& call : receiver->CallsOf(ENTRY_KIND_WRITE)) {
                const std::string text = AsText(call.payload);
                seen += text == "after the limit" || (text == "answer after the limit" && call.handle == fresh);
            }
            return seen == 2;
        }))
        return kAfterwards;
    core.bus.StopEventThread();
    core.plugins.Retire();
    core.bus.Close();
    return 0;
}

}  // namespace

TEST(OutOfMemory, PostsAtTheAddressSpaceLimitAreRefusedAndEverythingWorksOnceItIsLifted) {
#ifdef ZV_SANITIZED
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
    if (kSanitized)
        GTEST_SKIP() << "sanitizer runtimes reserve address space, so an address-space limit cannot force a failed "
                        "allocation here";
    if (std::getenv(kChildVariable) != nullptr) _exit(RunAtTheLimit());
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    ProcessOptions options;
    options.environment = {std::string(kChildVariable) + "=1"};
    options.timeoutMs = 100000;
    const ProcessResult child = RunProcess(
        {"/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()}, options);
    ASSERT_FALSE(child.timedOut);
    EXPECT_EQ(child.status, 0) << "see the Failure codes; -1 is a signal\n" << child.err;
}
