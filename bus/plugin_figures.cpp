/*
 * Picks the counter that holds a plugin's calls of one entry kind, reading without a lock while
 * other threads may still be counting.
 */
#include "bus/plugin_figures.h"

namespace zv {

uint64_t PluginFigures::Calls(uint32_t entryKind) const noexcept {
    switch (entryKind) {
        case ENTRY_KIND_LOAD:
        case ENTRY_KIND_UNLOAD:
        case ENTRY_KIND_OPEN:
        case ENTRY_KIND_CLOSE: return lifecycle_.calls[entryKind].Read();
        case ENTRY_KIND_READ: return deferred_.reads.Read();
        case ENTRY_KIND_WRITE: return delivery_.writes.Read();
        // IOCTL 1 is counted by its starters, IOCTL 2 and 3 by the delivery thread, so the total
        // is two separate reads.
        case ENTRY_KIND_IOCTL: return deferred_.afterLoadIoctls.Read() + delivery_.broadcasts.Read();
        default: return 0;  // Seek is never called
    }
}

}  // namespace zv
