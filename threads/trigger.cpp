/*
 * The flag guarded by lock_ carries the event; the condition variable only wakes waiters to
 * recheck it.
 */
#include "threads/trigger.h"

namespace threads {

trigger::trigger(bool autoreset, bool initially_set) : autoreset_(autoreset), set_(initially_set) {}

void trigger::post() {
    {
        scoped_lock hold(lock_);
        set_ = true;
    }
    if (autoreset_)
        changed_.notify_one();
    else
        changed_.notify_all();
}

void trigger::reset() {
    scoped_lock hold(lock_);
    set_ = false;
}

void trigger::wait() {
    auto hold = lock_.hold();
    while (!set_) changed_.wait(hold);
    // Still under the lock that saw the flag set, so two waiters cannot both take one post.
    if (autoreset_) set_ = false;
}

}  // namespace threads
