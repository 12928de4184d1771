// A thread object with a body (execute), an epilogue (cleanup) and a stop
// request (signal) that the body polls.
//
// Lifecycle: construct, start once, the body runs on a new thread, then
// cleanup() on that same thread, then the finished flag is set; cleanup()
// runs also when the body ends the thread (pthread_exit in code it calls).
//  - Not autofree: the owner stops it (signal, then waitfor) and deletes
//    it. A derived class must call waitfor() in its own destructor, before
//    its members go away.
//  - autofree: the thread runs detached and deletes the object right after
//    cleanup(). Once started, nobody may touch the object.
// start() ends the process through the fatal path when the system refuses
// the thread; try_start() reports it instead, for threads whose absence the
// caller can live with. A thread that is not autofree has an alternate
// signal stack of its own (signal_stack.h) while body and epilogue run.
#pragma once

#include <atomic>
#include <thread>

#include "threads/semaphore.h"

namespace zv::threads {

// Runs body(context) on a new thread created detached: detaching it after
// creation (std::thread::detach) would read the thread's descriptor after
// the thread may have ended and its stack been unmapped. False when the
// system refuses the thread.
[[nodiscard]] bool start_detached(void* (*body)(void*), void* context) noexcept;

class thread {
public:
    explicit thread(bool autofree);
    virtual ~thread();
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    void start();
    // False when the system refused the thread: nothing runs, and the
    // caller still owns the object, even an autofree one.
    [[nodiscard]] bool try_start() noexcept;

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
    static void* run_detached(void* self);

    const bool autofree_;
    std::atomic<bool> signaled_{false};
    std::atomic<bool> finished_{false};
    semaphore relax_{0};
    std::thread native_;
};

}  // namespace zv::threads
