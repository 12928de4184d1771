// A hint to the processor, inside a loop that waits for another thread
// without sleeping, that it is such a loop: on x86 the pause instruction,
// which lets the sibling hardware thread run and keeps the loop's exit from
// costing a pipeline flush. Elsewhere a compiler barrier only.
#pragma once

namespace zv::threads {

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

}  // namespace zv::threads
