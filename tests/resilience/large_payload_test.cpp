// Payloads at the edges of size, posted by a plugin (sized_poster.c): the
// largest the payload memory keeps in its classes (64 MiB) and the sizes
// around the smallest, delivered intact; and a Length far beyond any real
// payload, over a readable mapping of that size, refused with
// POST_NO_MEMORY whether it is beyond the queue's bound or beyond what can
// be allocated, after which the bus goes on.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "bus/payload_pool.h"
#include "host/plugin_loader.h"
#include "support/core_harness.h"
#include "support/fixture_library.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

namespace {

constexpr uint64_t kBound = uint64_t{256} << 20;

// Far beyond any real payload, and still a mapping the process can make:
// 3.5 GiB on a 64-bit target, 1.5 GiB on a 32-bit one.
constexpr uint32_t kHugeLength = sizeof(void*) == 8 ? 0xE0000000u : 0x60000000u;

// A readable mapping of kHugeLength bytes that costs no memory.
class HugeMapping {
public:
    HugeMapping() {
        void* memory = mmap(nullptr, kHugeLength, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = memory == MAP_FAILED ? nullptr : memory;
    }
    ~HugeMapping() {
        if (data_ != nullptr) munmap(data_, kHugeLength);
    }
    HugeMapping(const HugeMapping&) = delete;
    HugeMapping& operator=(const HugeMapping&) = delete;
    void* data() const { return data_; }

private:
    void* data_ = nullptr;
};

// The test's own reference to the installed poster plugin, to make it post.
class SizedPoster {
public:
    explicit SizedPoster(const std::string& path)
        : library_(path), post_(library_.Find<int32_t(const void*, uint32_t, uint32_t)>("SizedPosterPost")) {}

    bool ok() const { return post_ != nullptr; }
    // What the plugin's post got; -100 before the core loaded the plugin.
    int32_t Post(const void* data, uint32_t length, uint32_t handle = 0) { return post_(data, length, handle); }

private:
    FixtureLibrary library_;
    int32_t (*post_)(const void*, uint32_t, uint32_t);
};

}  // namespace

TEST(LargePayload, PayloadsUpTo64MebibytesArriveIntact) {
    CoreHarness bus;
    SizedPoster poster(bus.folder().Install("sized_poster", "sized_poster.so"));
    ASSERT_TRUE(poster.ok());
    ProbeControl& receiver = bus.AddProbe("receiver.so", 1);
    bus.core().bus.SetLimits({kBound, "test"});
    bus.Start();
    for (const size_t size : {PayloadPool::kCachedMin - 1, PayloadPool::kCachedMin, PayloadPool::kCachedMax}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> payload(size);
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 4093);
        receiver.Reset();
        ASSERT_EQ(poster.Post(payload.data(), static_cast<uint32_t>(size)), POST_OK);
        ASSERT_TRUE(bus.Fence());
        const auto writes = receiver.CallsOf(ENTRY_KIND_WRITE);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].length, size);
        EXPECT_TRUE(writes[0].payload == payload);
    }
}

TEST(LargePayload, ALengthBeyondTheBoundIsRefusedAndTheBusGoesOn) {
    HugeMapping huge;
    if (huge.data() == nullptr) GTEST_SKIP() << "no room for a mapping of " << kHugeLength << " bytes";
    CoreHarness bus;
    SizedPoster poster(bus.folder().Install("sized_poster", "sized_poster.so"));
    ASSERT_TRUE(poster.ok());
    ProbeControl& receiver = bus.AddProbe("receiver.so", 1);
    bus.core().bus.SetLimits({kBound, "test"});
    bus.Start();
    ASSERT_EQ(bus.Post(MakeRequest(33, EVENT_CLASS_7, 0)), POST_OK);
    ASSERT_TRUE(bus.Fence());

    EXPECT_EQ(poster.Post(huge.data(), kHugeLength), POST_NO_MEMORY);
    // As an answer it does not take its handle.
    EXPECT_EQ(poster.Post(huge.data(), kHugeLength, 33), POST_NO_MEMORY);
    EXPECT_FALSE(bus.core().bus.Waiters().InFlight(33));
    EXPECT_EQ(bus.core().bus.QueuedRecords(), 0u);

    const std::string after = "after the huge one", answer = "answer after the huge one";
    ASSERT_EQ(poster.Post(after.data(), static_cast<uint32_t>(after.size())), POST_OK);
    ASSERT_EQ(poster.Post(answer.data(), static_cast<uint32_t>(answer.size()), 33), POST_OK);
    ASSERT_TRUE(bus.Fence());
    size_t seen = 0;
    for (const ProbeCall& call : receiver.CallsOf(ENTRY_KIND_WRITE)) {
        EXPECT_LT(call.length, 64u);
        seen += AsText(call.payload).find("after the huge one") != std::string::npos;
    }
    EXPECT_EQ(seen, 2u);
}

// With no bound to stop it, the copy itself cannot be allocated: shown in
// a child process whose address space is limited to just above its use.
TEST(LargePayload, ALengthBeyondWhatCanBeAllocatedIsRefusedAndTheBusGoesOn) {
#ifdef ZV_SANITIZED
    GTEST_SKIP() << "sanitizer runtimes reserve address space, so an address-space limit cannot force a failed "
                    "allocation here";
#else
    PluginFolder folder;
    ProbeHandle receiver(folder.Install("probe", "receiver.so"));
    receiver->info.ID = 1;
    receiver->info.TakesEvents = 1;
    OpenAllMasks(receiver->info);
    const std::string posterPath = folder.Install("sized_poster", "sized_poster.so");

    const pid_t child = fork();
    if (child == 0) {
        HugeMapping huge;
        if (huge.data() == nullptr) _exit(77);
        Core core(folder.executable());
        core.bus.SetLimits({UINT64_MAX, "test"});
        core.bus.Open();
        if (!LoadPlugins(core)) _exit(10);
        core.plugins.Freeze();
        core.bus.StartEventThread();
        SizedPoster poster(posterPath);
        if (!poster.ok()) _exit(12);

        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit old;
        getrlimit(RLIMIT_AS, &old);
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
        if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(11);
        if (poster.Post(huge.data(), kHugeLength) != POST_NO_MEMORY) _exit(20);
        const char small[] = "after the huge one";
        if (poster.Post(small, sizeof small - 1) != POST_OK) _exit(21);
        setrlimit(RLIMIT_AS, &old);
        if (!WaitUntil([&] {
                for (const ProbeCall& call : receiver->CallsOf(ENTRY_KIND_WRITE))
                    if (AsText(call.payload) == "after the huge one") return true;
                return false;
            }))
            _exit(22);
        core.bus.StopEventThread();
        core.plugins.Retire();
        core.bus.Close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no room for a mapping of " << kHugeLength << " bytes";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
