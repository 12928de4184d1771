// Event flag. With auto-reset, post() sets it and wakes one waiter, and
// wait() blocks until it is set and clears it: any number of posts before a
// wait give one wake-up. Without auto-reset it stays set until reset().
#pragma once

#include <condition_variable>

#include "threads/mutex.h"

namespace threads {

class trigger {
public:
    trigger(bool autoreset, bool initially_set);
    trigger(const trigger&) = delete;
    trigger& operator=(const trigger&) = delete;

    void post();
    void reset();
    void wait();

private:
    mutex lock_;
    std::condition_variable changed_;
    const bool autoreset_;
    bool set_;
};

}  // namespace threads
