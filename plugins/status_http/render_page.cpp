// "/": the page for people. Everything is inline (style and charts as SVG),
// it reloads itself every few seconds, and every string that comes from a
// plugin or the system is HTML-escaped.
#include <algorithm>
#include <cstdio>
#include <string>

#include "status_view.h"

namespace status_http {

namespace {

// Used for both the refresh tag and the sentence at the foot of the page, so the two agree.
constexpr int kRefreshSeconds = 5;

// Escapes both kinds of quotes as well, so the result fits element text and quoted attributes
// alike. Each input character is looked at once, so the ampersands of the entities are not escaped
// again: <a&b> becomes &lt;a&amp;b&gt;.
std::string Html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Hex(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
}

// Splits whole seconds into days, hours, minutes and seconds: 93784000 ms are 93784 s, shown as
// "1d 02h 03m 04s". Fractions are cut off, so 999 ms show as zero. The casts match %llu, since
// uint64_t may be a different type of the same width.
std::string Duration(uint64_t millis) {
    const uint64_t seconds = millis / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%llud %02lluh %02llum %02llus", static_cast<unsigned long long>(seconds / 86400),
                  static_cast<unsigned long long>(seconds / 3600 % 24),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    return text;
}

// Nanoseconds as milliseconds with three decimals, so 1234567 gives "1.235" and anything below 500
// ns shows as "0.000".
std::string Millis(double nanos) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", nanos / 1e6);
    return text;
}

// The class names here are the ones the markup below uses, so rename them in both places. The
// charts are stretched to the width of their box, and non-scaling-stroke keeps the line evenly
// thick despite that. currentColor lets the line follow the light or dark scheme.
const char kStyle[] = R"(
:root{color-scheme:light dark;--line:#8884;--mark:#c60}
body{font:15px/1.4 system-ui,sans-serif;margin:0;padding:0 1rem 2rem;max-width:72rem}
h1{font-size:1.3rem;margin:1rem 0 .2rem}h2{font-size:1.05rem;margin:1.4rem 0 .4rem}
.facts{display:flex;flex-wrap:wrap;gap:.3rem 1.5rem;margin:.4rem 0}.facts b{font-weight:600}
.scroll{overflow-x:auto}table{border-collapse:collapse;min-width:100%}
th,td{padding:.25rem .5rem;border-bottom:1px solid var(--line);text-align:left;white-space:nowrap}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}td.file{white-space:normal;word-break:break-all;min-width:9rem}.badge{white-space:nowrap}
tr.slowest td{background:#c602}.badge{color:var(--mark);font-weight:600}
.bad{color:#c00;font-weight:600}.note{opacity:.75}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(17rem,1fr));gap:1rem}
figure{margin:0}figcaption{font-size:.9rem;margin-bottom:.2rem}
svg{width:100%;height:7rem;border:1px solid var(--line)}polyline{fill:none;stroke:currentColor;stroke-width:1.5;vector-effect:non-scaling-stroke}rect{fill:var(--mark)}
@media(max-width:40rem){body{font-size:14px;padding:0 .5rem}th,td{padding:.2rem .3rem}}
)";

// A line chart of values, oldest on the left, scaled to its own maximum.
std::string Chart(const char* id, const char* caption, const std::vector<double>& values, const char* unit) {
    // The id, caption and unit go in unescaped, so pass only fixed text, as RenderPage does.
    std::string out = std::string("<figure id=\"") + id + "\"><figcaption>" + caption;
    // Returning here also protects the code below, where max_element and back() need at least one
    // value.
    if (values.empty()) return out + ": no samples yet</figcaption></figure>";
    // The floor of 1.0 avoids a division by zero when all values are 0, and keeps tiny values from
    // being blown up to full height.
    const double top = std::max(1.0, *std::max_element(values.begin(), values.end()));
    char now[96];
    std::snprintf(now, sizeof now, " (now %.1f %s, top of scale %.1f)", values.back(), unit, top);
    out += now;
    // One unit of width per sample slot: the newest sample is always at the
    // right edge, and a full ring fills the width.
    out += "</figcaption><svg viewBox=\"0 0 " + std::to_string(kSampleCapacity) +
           " 100\" preserveAspectRatio=\"none\" role=\"img\"><polyline points=\"";
    // Needs at most kSampleCapacity values, or the unsigned subtraction wraps; Sampler::Samples
    // returns no more than that. With 120 values the line starts at x = 180 and ends at x = 299.
    const size_t first = kSampleCapacity - values.size();
    char point[64];
    for (size_t i = 0; i < values.size(); ++i) {
        // SVG counts y downwards, so 0 lies at 100 and the maximum at 2, which leaves room for the
        // stroke at the top edge. With a top of 50, a value of 25 lands at 100 - 25 * 98 / 50 =
        // 51.
        std::snprintf(point, sizeof point, "%zu,%.1f ", first + i, 100.0 - values[i] * 98.0 / top);
        out += point;
    }
    // A mark on the newest sample, visible before there is a line.
    std::snprintf(point, sizeof point, "\"/><rect x=\"%zu\" y=\"%.1f\" width=\"3\" height=\"3\"/>", kSampleCapacity - 3,
                  100.0 - values.back() * 98.0 / top - 1.5);
    // By now point holds no coordinate but the end of the polyline and a 3 by 3 square. The square
    // ends at the right edge and is centred on the height of the newest value.
    return out + point + "</svg></figure>";
}

// Appends to the page under construction, as the other table functions do. A document that has not
// arrived is an ordinary state and gets a plain note; one that arrived but cannot be read is shown
// as an error. The order of the two tests keeps them apart.
void ModuleTable(std::string& out, const StatusView& view) {
    out += "<h2>Modules</h2>";
    if (!view.modules.received) {
        out += "<p class=\"note\">The module status document has not arrived yet.</p>";
        return;
    }
    if (!view.modules.readable) {
        out += "<p class=\"bad\">The module status document could not be read; see /status.xml.</p>";
        return;
    }
    out +=
        "<div class=\"scroll\"><table id=\"modules\"><thead><tr><th>File</th><th>ID</th><th>Opened</th>"
        "<th class=\"n\">Open code</th><th class=\"n\">Load ms</th><th class=\"n\">Open ms</th></tr></thead><tbody>";
    for (const ModuleRow& row : view.modules.rows) {
        // A nonzero open code gets the class "bad" beside "n" and so turns red. Rows without times
        // keep their two cells, left empty, so the columns stay aligned.
        out += "<tr><td class=\"file\">" + Html(row.file) + "</td><td>" + Hex(row.id) + "</td><td>" +
               (row.opened ? "yes" : "no") + "</td><td class=\"n" + (row.openCode != 0 ? " bad" : "") + "\">" +
               std::to_string(row.openCode) + "</td><td class=\"n\">" +
               (row.hasTimes ? std::to_string(row.loadMillis) : "") + "</td><td class=\"n\">" +
               (row.hasTimes ? std::to_string(row.openMillis) : "") + "</td></tr>";
    }
    out += "</tbody></table></div>";
}

void PluginTable(std::string& out, const StatusView& view) {
    out +=
        "<h2>Plugins</h2><div class=\"scroll\"><table id=\"plugins\"><thead><tr><th>File</th>"
        "<th class=\"n\">Write</th><th class=\"n\">IOCTL</th><th class=\"n\">Read</th>"
        "<th class=\"n\">Running</th><th class=\"n\">Delivery ms</th><th class=\"n\">Slowest ms (1 min)</th>"
        "</tr></thead><tbody>";
    for (size_t i = 0; i < view.statistics.plugins.size(); ++i) {
        const PluginStatistics& plugin = view.statistics.plugins[i];
        // The comparison is by position, so at most one row is marked, and none if view.slowest is
        // not a position in the list.
        const bool slowest = static_cast<int>(i) == view.slowest;
        out += std::string("<tr") + (slowest ? " class=\"slowest\"" : "") + "><td class=\"file\">" +
               Html(view.FileOf(plugin)) +
               (slowest ? " <span class=\"badge\" title=\"slowest on the delivery thread\">slowest</span>" : "") +
               "</td><td class=\"n\">" + std::to_string(plugin.Calls[ENTRY_KIND_WRITE]) + "</td><td class=\"n\">" +
               std::to_string(plugin.Calls[ENTRY_KIND_IOCTL]) + "</td><td class=\"n\">" +
               std::to_string(plugin.Calls[ENTRY_KIND_READ]) + "</td><td class=\"n\">" +
               std::to_string(plugin.CallsRunning) + "</td><td class=\"n\">" +
               Millis(static_cast<double>(plugin.DeliveryNanos)) + "</td><td class=\"n\">" +
               Millis(static_cast<double>(SlowestNanos(plugin))) + "</td></tr>";
    }
    out += "</tbody></table></div>";
}

void BusTable(std::string& out, const CoreStatistics& core) {
    // A selection for readers of the page: cancellations and releases, for instance, appear only
    // in the JSON and metrics outputs. The names are fixed text and are therefore written without
    // Html.
    const std::pair<const char*, uint64_t> rows[] = {
        {"Events posted", core.EventsPosted},
        {"Events delivered", core.EventsDelivered},
        {"Delivery calls", core.DeliveryCalls},
        {"Posts dropped", core.PostsDropped},
        {"Posts refused (no memory)", core.PostsRefused},
        {"Requests posted", core.RequestsPosted},
        {"Read calls for requests", core.RequestsFannedOut},
        {"Queue length", core.QueueLength},
        {"Queue high water", core.QueueHighWater},
        {"Queue bytes", core.QueueBytes},
        {"Queue limit bytes", core.QueueLimitBytes},
        {"Held bytes", core.HeldBytes},
        {"Handles in flight", core.HandlesInFlight},
    };
    out += "<h2>Bus</h2><div class=\"scroll\"><table id=\"bus\"><tbody>";
    for (const auto& [name, value] : rows) {
        out += std::string("<tr><th>") + name + "</th><td class=\"n\">" + std::to_string(value) + "</td></tr>";
    }
    out += "</tbody></table></div>";
}

}  // namespace

// Builds the page from top to bottom in one string. The parts that need statistics are skipped
// when the core offers none, and the rest stands on its own.
std::string RenderPage(const StatusView& view) {
    const bool offered = view.statistics.offered;
    std::string out =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
        "<meta http-equiv=\"refresh\" content=\"" +
        std::to_string(kRefreshSeconds) + "\"><title>" + Html(view.hostName) + " status</title><style>" + kStyle +
        "</style></head><body><h1>" + Html(view.hostName) + "</h1><div class=\"facts\"><span>Core <b id=\"version\">" +
        Html(view.modules.coreVersion.empty() ? "unknown" : view.modules.coreVersion) + "</b></span><span>Uptime <b>";
    // The + binds tighter than ?:, so the remark belongs to the fallback alone. It closes the bold
    // element early and opens an empty one, which the closing tag on the next line then matches.
    out += offered ? Duration(view.statistics.core.UptimeMillis)
                   : Duration(view.pluginUptimeMillis) + "</b> (since this plugin loaded)<b>";
    out += "</b></span></div>";
    if (!offered) {
        out +=
            "<p class=\"note\" id=\"no-statistics\">Statistics are not offered by this core; the page shows the "
            "module status document only.</p>";
    }
    ModuleTable(out, view);
    if (offered) {
        std::vector<double> rate;
        std::vector<double> queue;
        // Both lists keep the order of view.samples, which must be oldest first because Chart
        // draws the first value leftmost.
        for (const Sample& sample : view.samples) {
            rate.push_back(sample.eventsPerSecond);
            queue.push_back(static_cast<double>(sample.queueLength));
        }
        out += "<h2>Last minutes</h2><div class=\"charts\">" +
               Chart("events-chart", "Events delivered per second", rate, "/s") +
               Chart("queue-chart", "Queue length", queue, "records") + "</div>";
        PluginTable(out, view);
        BusTable(out, view.statistics.core);
    }
    // The links are relative, so they resolve beside the page even if it is reached under a path
    // prefix.
    out += "<p class=\"note\">Refreshes every " + std::to_string(kRefreshSeconds) +
           " s. Also: <a href=\"status.json\">JSON</a>, <a href=\"status.xml\">module status document</a>, "
           "<a href=\"metrics\">metrics</a>.</p></body></html>\n";
    return out;
}

}  // namespace status_http
