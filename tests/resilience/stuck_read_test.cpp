// A plugin whose Read calls do not return: the core stops anyway, and the
// library stays mapped (with a warning) for as long as its code may run.
#include <dlfcn.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/core_harness.h"
#include "support/log_capture.h"
#include "support/records.h"
#include "support/wait.h"

using namespace zv;

TEST(StuckRead, TheCoreStopsWhileReadCallsNeverReturnAndTheirLibraryStaysMapped) {
    LogCapture log;
    CoreHarness bus;
    ProbeControl& other = bus.AddProbe("other.so", 2);
    const std::string path = bus.folder().Install("stuck_read", "stuck_read.so");
    bus.Start();

    // The initial Read call and one for a request are stuck inside.
    ASSERT_EQ(bus.Post(MakeRequest(5, EVENT_CLASS_0, 0, "never answered")), POST_OK);
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto inside = reinterpret_cast<int (*)()>(dlsym(library, "StuckReadsInside"));
    auto letGo = reinterpret_cast<void (*)()>(dlsym(library, "StuckReadLetGo"));
    ASSERT_TRUE(inside != nullptr && letGo != nullptr);
    ASSERT_TRUE(WaitUntil([&] { return inside() == 2; }));

    // Nothing else waits for them.
    ASSERT_EQ(bus.Post(MakeEvent(9, EVENT_CLASS_0, 0, "still flowing")), POST_OK);
    ASSERT_TRUE(bus.Fence());
    EXPECT_EQ(other.CallsOf(ENTRY_KIND_WRITE).size(), 1u);

    const auto begin = std::chrono::steady_clock::now();
    bus.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    EXPECT_EQ(inside(), 2);
    const auto warnings = log.At(wxLOG_Warning);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "plugin stuck_read.so still runs 2 deferred call(s); its library stays loaded"),
              1)
        << testing::PrintToString(warnings);

    // The core let go of its plugins, yet the library is still there: the
    // stuck calls return into mapped code when they are let go.
    dlclose(library);
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    letGo();
    EXPECT_TRUE(WaitUntil([&] { return inside() == 0; }));
    dlclose(library);
}
