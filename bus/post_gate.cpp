#include "bus/post_gate.h"

#include <thread>

void PostGate::Close() {
    open_.store(false);
    // Posters inside only append one record and post the wake-up event.
    while (inside_.load() != 0) std::this_thread::yield();
}
