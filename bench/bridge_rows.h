// The mqtt_bridge rows: events per second and latency from a post on core
// A to the Write on core B, two core processes joined through a loopback
// broker the benchmark starts itself, for 0 B, 1 KiB and 64 KiB payloads at
// QoS 0 and 1; beside each, a raw libmosquitto publisher and subscriber
// (the peer column) on the same broker in the same run. Left out, with a
// note, where the bridge plugin or the broker is missing.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "table.h"

namespace zv::bench {

std::vector<std::string> BridgeRowIds();
void MeasureBridge(const Plan& plan, Table& table);
// --row for a throughput row: the bridge pair (impl "core") or the raw
// client (impl "zmq", the peer column) alone, round after round for span,
// for a profiler; false when id is not a bridge throughput row.
bool ProfileBridge(const Plan& plan, const std::string& id, const std::string& impl, const ProfileSpan& span);

}  // namespace zv::bench
