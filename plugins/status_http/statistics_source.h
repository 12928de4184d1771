// The core's live figures, through the optional statistics extension. A
// core without it leaves `offered` false and everything else empty.
#pragma once

#include <vector>

#include "zizuvavizav_plugin.h"

namespace status_http {

struct StatisticsSnapshot {
    bool offered = false;
    CoreStatistics core{};
    std::vector<PluginStatistics> plugins;
};

// Looks the extension up; call from Load on.
void FindStatistics();
bool StatisticsOffered();
// The core's figures only (no plugin table), for the sampler.
bool ReadCoreStatistics(CoreStatistics& core);
StatisticsSnapshot ReadStatistics();

}  // namespace status_http
