// Resident size, each figure in a fresh process (see child.h):
//  - before and after flatEvents events of 1 KiB that every receiver lets
//    go (Keep 0), posted flatChunk at a time and awaited, so no backlog
//    builds; "before" is taken after ten chunks have warmed the paths;
//  - bytes per queued event while the delivery thread is held up: the one
//    receiver blocks in Write on a first event, backlogEvents more are
//    posted, and the growth is divided by their number; then the receiver
//    lets go, and what the backlog still holds is taken at once when the
//    last event is delivered and again a second later;
//  - growth over requestsForMemory requests with fresh handles that no
//    plugin takes, so no call thread's stack is in the figure: the bus's
//    own bookkeeping per handle.
// The reference design runs the first two beside the core; it has no
// requests.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "table.h"

namespace zv::bench {

std::vector<std::string> MemoryRowIds();
void MeasureMemory(const Plan& plan, Table& table);

// The child's side; returns the exit status.
int RunMemoryChild(const Options& options);

}  // namespace zv::bench
