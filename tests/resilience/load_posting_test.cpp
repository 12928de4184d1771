// Posting from Load, from threads the plugin starts there while the core
// goes on loading other plugins: every event is accepted, waits in the
// queue, and once the delivery thread runs reaches every receiver once, in
// the order each thread posted.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/core_harness.h"
#include "support/records.h"

using namespace zv;

TEST(PostingFromLoad, EventsFromThreadsStartedInLoadAreAllDeliveredOnceInOrder) {
    CoreHarness bus;
    std::vector<ProbeControl*> receivers;
    // Slow loads and request takers, so that the threads' posts and
    // requests meet the loading of other plugins.
    for (int i = 0; i < 4; ++i) {
        ProbeControl& receiver = bus.AddProbe("receiver_" + std::to_string(i) + ".so", 1 + i);
        receiver.loadDelayMs = 20;
        receiver.info.TakesRequests = 1;
        receivers.push_back(&receiver);
    }
    const std::string path = bus.folder().Install("load_poster", "load_poster.so");
    bus.Start();
    ASSERT_TRUE(bus.Fence());

    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const int threads = reinterpret_cast<int (*)()>(dlsym(library, "LoadPosterThreads"))();
    const int events = reinterpret_cast<int (*)()>(dlsym(library, "LoadPosterEvents"))();
    auto result = reinterpret_cast<int (*)(int, int)>(dlsym(library, "LoadPosterResult"));
    for (int thread = 0; thread < threads; ++thread)
        for (int event = 0; event < events; ++event)
            ASSERT_EQ(result(thread, event), POST_OK) << "thread " << thread << " event " << event;
    dlclose(library);

    for (ProbeControl* receiver : receivers) {
        std::vector<std::vector<std::string>> byThread(static_cast<size_t>(threads));
        for (const ProbeCall& call : receiver->CallsOf(ENTRY_KIND_WRITE)) {
            const std::string text = AsText(call.payload);
            if (text.rfind("load ", 0) != 0) continue;
            const int thread = std::stoi(text.substr(5));
            ASSERT_LT(thread, threads);
            byThread[static_cast<size_t>(thread)].push_back(text);
        }
        for (int thread = 0; thread < threads; ++thread) {
            std::vector<std::string> expected;
            for (int event = 0; event < events; ++event)
                expected.push_back("load " + std::to_string(thread) + " " + std::to_string(event));
            EXPECT_EQ(byThread[static_cast<size_t>(thread)], expected) << "thread " << thread;
        }
    }
}
