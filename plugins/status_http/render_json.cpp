// /status.json: the view as one JSON object. Strings that are not valid
// UTF-8 have their bad bytes replaced, so the output always parses.
#include <nlohmann/json.hpp>

#include "status_view.h"

namespace status_http {

namespace {

// Takes a position instead of a reference because view.slowest is itself a position in the plugin
// list, and the last field compares the two. The index must lie within statistics.plugins. A
// view.slowest that matches no position marks no plugin.
nlohmann::json PluginJson(const StatusView& view, size_t index) {
    const PluginStatistics& plugin = view.statistics.plugins[index];
    nlohmann::json calls = nlohmann::json::object();
    // Keys each count by its entry name, so kEntryNames and Calls must follow the same order of
    // kinds.
    for (unsigned kind = 0; kind < ENTRY_KIND_COUNT; ++kind) calls[kEntryNames[kind]] = plugin.Calls[kind];
    nlohmann::json slowest = nlohmann::json::array();
    for (uint64_t nanos : plugin.SlowestNanos) slowest.push_back(nanos);
    // Each inner list starts with a string and has two elements, which makes nlohmann::json build
    // an object here and not an array of arrays.
    return {
        {"file", view.FileOf(plugin)},
        {"id", plugin.ID},
        {"opened", plugin.Opened != 0},
        {"open_code", plugin.OpenCode},
        {"load_millis", plugin.LoadMillis},
        {"open_millis", plugin.OpenMillis},
        {"calls_running", plugin.CallsRunning},
        {"calls", calls},
        {"delivery_nanos", plugin.DeliveryNanos},
        {"slowest_delivery_nanos_by_period", slowest},
        {"slowest_on_delivery_thread", static_cast<int>(index) == view.slowest},
    };
}

}  // namespace

std::string RenderJson(const StatusView& view) {
    nlohmann::json modules = nlohmann::json::array();
    for (const ModuleRow& row : view.modules.rows) {
        nlohmann::json entry = {
            {"file", row.file}, {"id", row.id}, {"opened", row.opened}, {"open_code", row.openCode}};
        // The two times are left out, not written as zero, when the row has none, so a client can
        // tell "not measured" from "took 0 ms".
        if (row.hasTimes) {
            entry["load_millis"] = row.loadMillis;
            entry["open_millis"] = row.openMillis;
        }
        modules.push_back(entry);
    }
    // These fields are present in every answer. The ones added below exist only when
    // statistics_offered is true, so a client should test that field before it looks for
    // uptime_millis, bus, plugins or samples.
    nlohmann::json out = {
        {"host", view.hostName},
        {"core_version", view.modules.coreVersion},
        {"module_document_received", view.modules.received},
        {"modules", modules},
        {"plugin_uptime_millis", view.pluginUptimeMillis},
        {"statistics_offered", view.statistics.offered},
    };
    if (view.statistics.offered) {
        const CoreStatistics& core = view.statistics.core;
        out["uptime_millis"] = core.UptimeMillis;
        out["bus"] = {
            {"plugin_count", core.PluginCount},
            {"events_posted", core.EventsPosted},
            {"events_delivered", core.EventsDelivered},
            {"delivery_calls", core.DeliveryCalls},
            {"posts_dropped", core.PostsDropped},
            {"posts_refused", core.PostsRefused},
            {"requests_posted", core.RequestsPosted},
            {"requests_fanned_out", core.RequestsFannedOut},
            {"cancels_posted", core.CancelsPosted},
            {"releases_posted", core.ReleasesPosted},
            {"delivery_passes", core.DeliveryPasses},
            {"queue_length", core.QueueLength},
            {"queue_high_water", core.QueueHighWater},
            {"queue_bytes", core.QueueBytes},
            {"queue_limit_bytes", core.QueueLimitBytes},
            {"held_bytes", core.HeldBytes},
            {"hold_count", core.HoldCount},
            {"handles_in_flight", core.HandlesInFlight},
            {"handles_cancelled", core.HandlesCancelled},
            {"handles_used", core.HandlesUsed},
        };
        nlohmann::json plugins = nlohmann::json::array();
        // Keeps the order of the view's list, as PluginJson needs the position to mark the slowest
        // plugin.
        for (size_t i = 0; i < view.statistics.plugins.size(); ++i) plugins.push_back(PluginJson(view, i));
        out["plugins"] = plugins;
        nlohmann::json samples = nlohmann::json::array();
        for (const Sample& sample : view.samples) {
            samples.push_back({{"uptime_millis", sample.uptimeMillis},
                               {"events_per_second", sample.eventsPerSecond},
                               {"queue_length", sample.queueLength}});
        }
        out["samples"] = samples;
    }
    // Indents by one space and leaves non-ASCII text as UTF-8. The replace handler matters: with
    // the library's default, one bad byte in a file name would make dump throw and the whole
    // answer would be lost.
    return out.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace status_http
