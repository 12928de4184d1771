// /metrics: the Prometheus text exposition format (version 0.0.4).
#include <cstdio>
#include <string>

#include "status_view.h"

namespace status_http {

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& value) {
    std::string text;
    for (char c : value) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '"') {
            text += "\\\"";
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text;
}

// The two overloads differ only in signedness, so an argument of another integer type is ambiguous
// and does not compile. That is why callers widen the open code to int64_t and the running calls
// to uint64_t.
std::string Number(uint64_t value) { return std::to_string(value); }
std::string Number(int64_t value) { return std::to_string(value); }
// Nine significant digits without trailing zeros: 1500 ms arrive as 1.5 and print as "1.5", while
// 1234567 ns print as "0.001234567". Long uptimes lose their last decimals, so 12345678.901 prints
// as "12345678.9".
std::string Seconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", seconds);
    return text;
}

// Collects the document in the order of the calls. The format wants all samples of a metric in one
// group under a single HELP and TYPE pair, so call Family once for a name and add all its values
// before the next Family.
struct Exposition {
    std::string text;

    void Family(const char* name, const char* type, const char* help) {
        // The help text goes in as it stands, so it must hold no line feed or bare backslash.
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // Expects labels as finished text without the braces and with their values already escaped.
    // Empty labels drop the braces too: "name 5" as against "name{id=\"0x0000002A\"} 5".
    void Value(const char* name, const std::string& labels, const std::string& value) {
        text += name;
        if (!labels.empty()) text += "{" + labels + "}";
        text += " " + value + "\n";
    }
    void One(const char* name, const char* type, const char* help, const std::string& value) {
        Family(name, type, help);
        Value(name, "", value);
    }
};

// File and ID together identify a plugin's series, and every per-plugin family uses this same text
// so that their samples can be joined. The ID is padded to eight digits, so 42 becomes 0x0000002A,
// which with its terminator takes 11 of the 16 bytes.
std::string PluginLabels(const std::string& file, uint32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", id);
    return "file=\"" + LabelValue(file) + "\",id=\"" + hex + "\"";
}

void CoreFigures(Exposition& out, const CoreStatistics& core) {
    // Kept out of the table below because it is converted from milliseconds to fractional seconds,
    // while the table carries whole numbers.
    out.One("zizuvavizav_uptime_seconds", "gauge", "Time since the core began to start.",
            Seconds(static_cast<double>(core.UptimeMillis) / 1000.0));
    struct Figure {
        const char* name;
        const char* type;
        const char* help;
        uint64_t value;
    };
    // Built anew on each call, since it copies the current values out of core. To add an
    // unlabelled whole-number figure, add a row. Counters here end in _total and gauges do not,
    // which is the Prometheus naming custom.
    const Figure figures[] = {
        {"zizuvavizav_events_posted_total", "counter", "Events and answers accepted.", core.EventsPosted},
        {"zizuvavizav_events_delivered_total", "counter", "Accepted events passed on by the delivery thread.",
         core.EventsDelivered},
        {"zizuvavizav_delivery_calls_total", "counter", "Write and IOCTL 2/3 calls made.", core.DeliveryCalls},
        {"zizuvavizav_posts_dropped_total", "counter", "Posts answered POST_DROPPED.", core.PostsDropped},
        {"zizuvavizav_posts_refused_total", "counter", "Posts answered POST_NO_MEMORY.", core.PostsRefused},
        {"zizuvavizav_requests_posted_total", "counter", "Requests accepted.", core.RequestsPosted},
        {"zizuvavizav_requests_fanned_out_total", "counter", "Read calls started for requests.",
         core.RequestsFannedOut},
        {"zizuvavizav_cancels_posted_total", "counter", "Cancellations accepted.", core.CancelsPosted},
        {"zizuvavizav_releases_posted_total", "counter", "Releases accepted.", core.ReleasesPosted},
        {"zizuvavizav_delivery_passes_total", "counter", "Records the delivery thread took off the queue.",
         core.DeliveryPasses},
        {"zizuvavizav_handles_cancelled_total", "counter", "Request handles cancelled.", core.HandlesCancelled},
        {"zizuvavizav_handles_used_total", "counter", "Request handles ever registered.", core.HandlesUsed},
        {"zizuvavizav_queue_length", "gauge", "Records queued now.", core.QueueLength},
        {"zizuvavizav_queue_high_water", "gauge", "Most records ever queued at once.", core.QueueHighWater},
        {"zizuvavizav_queue_bytes", "gauge", "Bytes counted against the queue limit now.", core.QueueBytes},
        {"zizuvavizav_queue_limit_bytes", "gauge", "The queue limit.", core.QueueLimitBytes},
        {"zizuvavizav_held_bytes", "gauge", "Payload bytes kept by receivers now.", core.HeldBytes},
        {"zizuvavizav_holds", "gauge", "Payloads kept by receivers now.", core.HoldCount},
        {"zizuvavizav_handles_in_flight", "gauge", "Handles with an answer not yet released.", core.HandlesInFlight},
    };
    for (const Figure& figure : figures) out.One(figure.name, figure.type, figure.help, Number(figure.value));
}

// Goes through the plugins once for each family instead of writing all figures of one plugin
// together, because the samples of a family must stay in one group.
void PluginFigures(Exposition& out, const StatusView& view) {
    const auto& plugins = view.statistics.plugins;
    out.Family("zizuvavizav_plugin_calls_total", "counter", "Calls made into a plugin, by entry point.");
    for (const PluginStatistics& plugin : plugins) {
        // Built once for each plugin and extended below, so a plugin gets one sample for each
        // entry kind, told apart by the entry label.
        const std::string labels = PluginLabels(view.FileOf(plugin), plugin.ID);
        for (unsigned kind = 0; kind < ENTRY_KIND_COUNT; ++kind) {
            out.Value("zizuvavizav_plugin_calls_total", labels + ",entry=\"" + kEntryNames[kind] + "\"",
                      Number(plugin.Calls[kind]));
        }
    }
    out.Family("zizuvavizav_plugin_delivery_seconds_total", "counter",
               "Time spent inside a plugin's Write and IOCTL 2/3 on the delivery thread.");
    for (const PluginStatistics& plugin : plugins) {
        out.Value("zizuvavizav_plugin_delivery_seconds_total", PluginLabels(view.FileOf(plugin), plugin.ID),
                  Seconds(static_cast<double>(plugin.DeliveryNanos) / 1e9));
    }
    out.Family("zizuvavizav_plugin_slowest_delivery_seconds", "gauge",
               "Slowest single delivery-thread call of a plugin over the last minute.");
    for (const PluginStatistics& plugin : plugins) {
        // This calls the free function SlowestNanos, which yields a single number, and not the
        // plugin's member of that name, which is a list of periods.
        out.Value("zizuvavizav_plugin_slowest_delivery_seconds", PluginLabels(view.FileOf(plugin), plugin.ID),
                  Seconds(static_cast<double>(SlowestNanos(plugin)) / 1e9));
    }
    out.Family("zizuvavizav_plugin_calls_running", "gauge", "Read and IOCTL 1 calls of a plugin running now.");
    for (const PluginStatistics& plugin : plugins) {
        out.Value("zizuvavizav_plugin_calls_running", PluginLabels(view.FileOf(plugin), plugin.ID),
                  Number(static_cast<uint64_t>(plugin.CallsRunning)));
    }
}

}  // namespace

std::string RenderMetrics(const StatusView& view) {
    Exposition out;
    // Written whatever the view holds, so a scrape can tell a core without statistics from one
    // whose figures are merely missing.
    out.One("zizuvavizav_statistics_offered", "gauge", "1 when the core offers its statistics, else 0.",
            view.statistics.offered ? "1" : "0");
    // While the version is unknown the whole family is left out, header included, so no series
    // with an empty version label appears.
    if (!view.modules.coreVersion.empty()) {
        out.Family("zizuvavizav_build_info", "gauge", "The core's version, as a label; always 1.");
        out.Value("zizuvavizav_build_info", "version=\"" + LabelValue(view.modules.coreVersion) + "\"", "1");
    }
    out.One("zizuvavizav_status_plugin_uptime_seconds", "gauge", "Time since the status plugin was loaded.",
            Seconds(static_cast<double>(view.pluginUptimeMillis) / 1000.0));
    // From the module status document: every plugin the core opened.
    out.Family("zizuvavizav_plugin_open_code", "gauge", "What a plugin's Open returned.");
    // Rows without times get no sample in this family or the two after it, where a zero could be
    // taken for a successful Open or an instant Load. The family headers are written even if no
    // row qualifies.
    for (const ModuleRow& row : view.modules.rows) {
        if (row.hasTimes) {
            out.Value("zizuvavizav_plugin_open_code", PluginLabels(row.file, row.id), Number(int64_t{row.openCode}));
        }
    }
    out.Family("zizuvavizav_plugin_load_seconds", "gauge", "Time a plugin spent in Load.");
    for (const ModuleRow& row : view.modules.rows) {
        if (row.hasTimes) {
            out.Value("zizuvavizav_plugin_load_seconds", PluginLabels(row.file, row.id),
                      Seconds(static_cast<double>(row.loadMillis) / 1000.0));
        }
    }
    out.Family("zizuvavizav_plugin_open_seconds", "gauge", "Time a plugin spent in Open.");
    for (const ModuleRow& row : view.modules.rows) {
        if (row.hasTimes) {
            out.Value("zizuvavizav_plugin_open_seconds", PluginLabels(row.file, row.id),
                      Seconds(static_cast<double>(row.openMillis) / 1000.0));
        }
    }
    // Without statistics these families are absent altogether and not zero. A zero would look like
    // a counter reset to whoever computes rates from them.
    if (view.statistics.offered) {
        CoreFigures(out, view.statistics.core);
        PluginFigures(out, view);
    }
    return out.text;
}

}  // namespace status_http
