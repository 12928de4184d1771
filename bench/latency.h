// Idle latency: from entering the host callback (the poster stamps the clock
// into the Body right before the call) to entering Write (the receiver reads
// the clock first thing), one event at a time, 1 ms and 100 µs apart, to 1
// and 8 receivers; p50 and p99 of every delivery, all receivers pooled. The
// reference design and ZeroMQ run the same pattern; the limit is a bare
// condition-variable wake-up with the same pacing and stamping.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "table.h"

namespace zv::bench {

std::vector<std::string> LatencyRowIds();
void MeasureLatency(const Plan& plan, Table& table);
bool ProfileLatency(const Plan& plan, const std::string& id, const std::string& impl, const ProfileSpan& span);

}  // namespace zv::bench
