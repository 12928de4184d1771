// An alternate signal stack for the calling thread while the object lives:
// a handler installed with SA_ONSTACK runs on it, so that it still runs when
// the thread has overflowed its own stack. A guard page below it turns an
// overflow of the handler itself into a fault instead of a silent overwrite.
// Without memory for it, or when the thread is already on an alternate
// stack, the thread goes on as before.
#pragma once

#include <signal.h>

#include <cstddef>

namespace zv::threads {

class signal_stack {
public:
    // Mapped for the purpose, with a guard page.
    signal_stack();
    // On memory the caller owns for the object's lifetime, for instance an
    // array in the outermost frame of the thread's own stack: an overflow
    // runs into the guard below the stack and never reaches it, and no
    // memory is mapped. No guard page of its own.
    signal_stack(void* memory, size_t size);
    // Gives the thread its previous alternate stack back (normally none)
    // and frees the memory. Must run on the thread that made the object.
    ~signal_stack();
    signal_stack(const signal_stack&) = delete;
    signal_stack& operator=(const signal_stack&) = delete;

    bool active() const { return memory_ != nullptr; }

private:
    void* memory_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    stack_t previous_{};
};

}  // namespace zv::threads
