// Turning a step that may hang inside the core (Start, Stop, a post) into a
// failure instead of a stuck test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

// Runs step on a thread of its own and returns once it has returned. When it
// has not within limit, the thread is stuck inside the core and the test
// cannot go on (nor unwind: the core it is inside is on the stack): the
// failure is reported and the process ends at once.
template <class Step>
void FinishesWithin(const char* what, std::chrono::seconds limit, Step step) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        step();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within " << limit.count() << " s";
        std::fprintf(stderr, "%s did not return within %lld s: ending the test process\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(nullptr);
        std::_Exit(1);
    }
    worker.join();
}
