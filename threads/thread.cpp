#include "threads/thread.h"

#include <pthread.h>

#include <optional>
#include <system_error>

#include "threads/fatal.h"
#include "threads/signal_stack.h"

namespace zv::threads {

namespace {
// Room for the crash report's handler, which unwinds and formats.
constexpr size_t kOnStackSignalStackBytes = 16 * 1024;
}  // namespace

bool start_detached(void* (*body)(void*), void* context) noexcept {
    pthread_attr_t detached;
    if (pthread_attr_init(&detached) != 0) return false;
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    const int created = pthread_create(&id, &detached, body, context);
    pthread_attr_destroy(&detached);
    return created == 0;
}

thread::thread(bool autofree) : autofree_(autofree) {}

thread::~thread() {
    // Last resort for an owner that deletes without waiting; derived classes
    // wait in their own destructors so that execute() never outlives them.
    if (native_.joinable()) native_.join();
}

void thread::start() {
    if (!try_start()) fatal(kFatalThreadCreate, "pthread_create() failed");
}

bool thread::try_start() noexcept {
    try {
        if (autofree_) {
            // The new thread may delete this object at any moment: touch no
            // member once it exists.
            return start_detached(&thread::run_detached, this);
        } else {
            native_ = std::thread(&thread::run, this);
        }
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void thread::signal() {
    if (!signaled_.exchange(true, std::memory_order_acq_rel)) relax_.post();
}

void thread::waitfor() {
    if (!autofree_ && native_.joinable() && native_.get_id() != std::this_thread::get_id()) native_.join();
}

bool thread::relax(int milliseconds) {
    // A signal posts relax_ once, so a sleep that races with it ends at once.
    if (!get_signaled()) relax_.wait(milliseconds);
    return get_signaled();
}

void* thread::run_detached(void* self) {
    run(static_cast<thread*>(self));
    return nullptr;
}

void thread::run(thread* self) {
    // A fatal-signal handler still runs after a stack overflow in the body.
    // A long-lived thread maps a signal stack of its own. A short-lived
    // autofree thread (one per deferred plugin call) takes its signal stack
    // from the top of its own stack, which an overflow never reaches:
    // mapping one for each call would cost a good part of the call.
    alignas(16) char onStack[kOnStackSignalStackBytes];
    std::optional<signal_stack> stack;
    if (self->autofree_)
        stack.emplace(onStack, sizeof onStack);
    else
        stack.emplace();
    // The epilogue runs also when the body ends the thread itself
    // (pthread_exit in code it calls), which unwinds through here.
    struct Epilogue {
        thread* self;
        ~Epilogue() {
            self->cleanup();
            if (self->autofree_)
                delete self;
            else
                self->finished_.store(true, std::memory_order_release);
        }
    } epilogue{self};
    self->execute();
}

}  // namespace zv::threads
