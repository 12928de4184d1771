// Events delivered per second, and payload bytes per second, for payloads
// of 0 B, 1 KiB, 64 KiB and 1 MiB, 1 and 4 posting threads, 1 and 8
// receivers; the core beside the reference design and ZeroMQ, driven in
// turn within each run, and beside the limits: the bare lock-free queue for
// empty payloads (one receiver) and malloc+memcpy+free for the others, on
// as many threads as there are posters.
//
// A run posts EventsFor(payload) events, split over the posting threads,
// and ends when every receiver has counted every one. Every configuration
// gets one unmeasured warm-up round per bus first.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "table.h"

namespace zv::bench {

std::vector<std::string> ThroughputRowIds();
void MeasureThroughput(const Plan& plan, Table& table);
// Runs rounds of row id on impl for about seconds; false when id is not a
// throughput row.
bool ProfileThroughput(const Plan& plan, const std::string& id, const std::string& impl, const ProfileSpan& span);

}  // namespace zv::bench
