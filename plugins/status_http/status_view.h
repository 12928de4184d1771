// Everything one answer shows, gathered once per request off the delivery
// thread: the page, the JSON and the metrics are three renderings of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_document.h"
#include "sampler.h"
#include "statistics_source.h"

namespace status_http {

inline constexpr const char* kEntryNames[ENTRY_KIND_COUNT] = {"Load", "Unload", "Open", "Close",
                                                              "Read", "Write",  "Seek", "IOCTL"};

struct StatusView {
    std::string hostName;
    uint64_t pluginUptimeMillis = 0;  // since this plugin's Load
    ModuleDocument modules;
    StatisticsSnapshot statistics;
    std::vector<Sample> samples;
    // Index into statistics.plugins of the plugin with the slowest
    // delivery-thread call over the periods kept; -1 when none made one.
    int slowest = -1;

    // The plugin's file name: the document's (escaped by the core) when it
    // lists the ID, else the raw bytes escaped the same way.
    std::string FileOf(const PluginStatistics& plugin) const;
};

uint64_t SlowestNanos(const PluginStatistics& plugin);
StatusView GatherView(const std::string& document, const std::vector<Sample>& samples, uint64_t pluginUptimeMillis);

// Bytes shown as text that cannot break a line or hide a byte: backslash,
// tab, line feed and carriage return as \\ \t \n \r, every other byte that
// is no printable ASCII as \xHH.
std::string EscapedBytes(const char* bytes);

std::string RenderPage(const StatusView& view);
std::string RenderJson(const StatusView& view);
std::string RenderMetrics(const StatusView& view);

}  // namespace status_http
