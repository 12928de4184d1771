// A thread object with a body (execute), an epilogue (cleanup) and a stop
// request (signal) that the body polls.
//
// Lifecycle: construct, start() once, the body runs on a new thread, then
// cleanup() on that same thread, then the finished flag is set.
//  - Not autofree: the owner stops it (signal, then waitfor or polling
//    get_finished) and deletes it. A derived class must call waitfor() in
//    its own destructor, before its members go away.
//  - autofree: the thread runs detached and deletes the object right after
//    cleanup(). After start() nobody may touch the object.
// If the system refuses the thread, start() ends the process through the
// fatal path. The new thread has an alternate signal stack of its own
// (signal_stack.h) for as long as body and epilogue run.
#pragma once

#include <atomic>
#include <thread>

#include "threads/semaphore.h"

namespace threads {

class thread {
public:
    explicit thread(bool autofree);
    virtual ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    void start();

    // Sets the signalled flag (once) and ends a relax() sleep at once.
    void signal();
    bool get_signaled() const { return signaled_.load(std::memory_order_acquire); }
    bool get_finished() const { return finished_.load(std::memory_order_acquire); }

    // Joins the thread; for threads that are not autofree.
    void waitfor();

protected:
    virtual void execute() = 0;
    virtual void cleanup() {}

    // Sleeps up to milliseconds, less if signalled; true when signalled.
    bool relax(int milliseconds);

private:
    static void run(thread* self);

    const bool autofree_;
    std::atomic<bool> signaled_{false};
    std::atomic<bool> finished_{false};
    semaphore relax_{0};
    std::thread native_;
};

}  // namespace threads
