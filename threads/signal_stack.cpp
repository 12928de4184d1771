#include "threads/signal_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace zv::threads {

namespace {

// Enough for a handler that unwinds the stack and formats a report, well
// above the system's own suggestion.
constexpr size_t kMinimumSize = 64 * 1024;

size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

size_t UsableSize(size_t page) {
    const long suggested = sysconf(_SC_SIGSTKSZ);
    const size_t wanted = std::max(kMinimumSize, suggested > 0 ? 4 * static_cast<size_t>(suggested) : 0);
    return (wanted + page - 1) / page * page;
}

}  // namespace

signal_stack::signal_stack() {
    const size_t page = PageSize();
    const size_t usable = UsableSize(page);
    void* memory = mmap(nullptr, page + usable, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    // Stacks grow downwards: the guard is the lowest page.
    if (mprotect(memory, page, PROT_NONE) != 0) {
        munmap(memory, page + usable);
        return;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = usable;
    if (sigaltstack(&stack, &previous_) != 0) {
        munmap(memory, page + usable);
        return;
    }
    memory_ = memory;
    size_ = page + usable;
    mapped_ = true;
}

signal_stack::signal_stack(void* memory, size_t size) {
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, &previous_) != 0) return;
    memory_ = memory;
    size_ = size;
}

signal_stack::~signal_stack() {
    if (memory_ == nullptr) return;
    // Given back as it was got: disabled, or an earlier stack of its own.
    stack_t restored = previous_;
    if ((restored.ss_flags & SS_DISABLE) == 0) restored.ss_flags = 0;
    sigaltstack(&restored, nullptr);
    if (mapped_) munmap(memory_, size_);
}

}  // namespace zv::threads
