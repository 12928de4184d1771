/*
 * Looks up the core's statistics function by symbol at run time and calls it through one shared
 * atomic pointer. FindStatistics has to run first; until it finds the symbol, the readers report
 * failure or an empty snapshot. ReadStatistics asks for the core's figures alone to learn the
 * plugin count, then asks again with a table of that size.
 */
#include "statistics_source.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace status_http {

namespace {

std::atomic<ReadStatisticsFunction> readStatistics{nullptr};

void Preset(CoreStatistics& core) {
    std::memset(&core, 0, sizeof core);
    core.Size = sizeof core;
    core.Version = CORE_STATISTICS_VERSION;
}

}  // namespace

void FindStatistics() {
    readStatistics = reinterpret_cast<ReadStatisticsFunction>(dlsym(RTLD_DEFAULT, ZIZUVAVIZAV_STATISTICS_SYMBOL));
}

bool StatisticsOffered() { return readStatistics.load() != nullptr; }

bool ReadCoreStatistics(CoreStatistics& core) {
    const ReadStatisticsFunction read = readStatistics.load();
    Preset(core);
    return read != nullptr && read(&core, nullptr, 0) >= 0;
}

StatisticsSnapshot ReadStatistics() {
    StatisticsSnapshot snapshot;
    const ReadStatisticsFunction read = readStatistics.load();
    if (read == nullptr) return snapshot;
    Preset(snapshot.core);
    if (read(&snapshot.core, nullptr, 0) < 0) return snapshot;
    // The table is fixed once the core has started, but ask again when it
    // holds more than room was made for.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Taken before Preset zeroes the count. If 5 were counted and the call then reports 7, the
        // next pass makes room for 7.
        const uint32_t capacity = snapshot.core.PluginCount;
        PluginStatistics blank;
        std::memset(&blank, 0, sizeof blank);
        blank.Size = sizeof blank;
        blank.Version = PLUGIN_STATISTICS_VERSION;
        snapshot.plugins.assign(capacity, blank);
        Preset(snapshot.core);
        const int32_t filled = read(&snapshot.core, snapshot.plugins.data(), capacity);
        if (filled < 0) {
            // The blank rows go, and offered stays false.
            snapshot.plugins.clear();
            return snapshot;
        }
        snapshot.plugins.resize(static_cast<size_t>(filled));
        if (snapshot.core.PluginCount <= capacity) break;
    }
    // EscapedBytes reads up to a zero byte, so one is forced into the last place.
    for (PluginStatistics& plugin : snapshot.plugins) plugin.File[sizeof plugin.File - 1] = '\0';
    snapshot.offered = true;
    return snapshot;
}

}  // namespace status_http
