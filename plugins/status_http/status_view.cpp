/*
 * Gathers what one answer shows and prepares its text. GatherView reads the host name, parses the
 * module document, takes fresh statistics and copies the samples, then picks the plugin with the
 * slowest call. FileOf pairs a statistics row with a document row by ID.
 */
#include "status_view.h"

#include <unistd.h>

#include <cstdio>

namespace status_http {

std::string EscapedBytes(const char* bytes) {
    std::string text;
    for (const char* at = bytes; *at != '\0'; ++at) {
        // Unsigned, so that 0xE9 prints as \xe9 and is not sign-extended to ffffffe9.
        const unsigned char byte = static_cast<unsigned char>(*at);
        switch (byte) {
            case '\\': text += "\\\\"; break;
            case '\t': text += "\\t"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            default:
                if (byte >= 0x20 && byte < 0x7F) {
                    text += static_cast<char>(byte);
                } else {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                    text += hex;
                }
        }
    }
    return text;
}

std::string StatusView::FileOf(const PluginStatistics& plugin) const {
    for (const ModuleRow& row : modules.rows) {
        // A matching row without times does not count; the search goes on and may end at the raw
        // name.
        if (row.id == plugin.ID && row.hasTimes) return row.file;
    }
    return EscapedBytes(plugin.File);
}

uint64_t SlowestNanos(const PluginStatistics& plugin) {
    uint64_t slowest = 0;
    for (uint64_t nanos : plugin.SlowestNanos) slowest = nanos > slowest ? nanos : slowest;
    return slowest;
}

StatusView GatherView(const std::string& document, const std::vector<Sample>& samples, uint64_t pluginUptimeMillis) {
    StatusView view;
    char host[256] = {};
    // One byte is held back, so the name ends in a zero even when it is cut short.
    if (gethostname(host, sizeof host - 1) == 0) view.hostName = host;
    view.pluginUptimeMillis = pluginUptimeMillis;
    view.modules = ReadModuleDocument(document);
    view.statistics = ReadStatistics();
    view.samples = samples;
    uint64_t slowest = 0;
    for (size_t i = 0; i < view.statistics.plugins.size(); ++i) {
        const uint64_t nanos = SlowestNanos(view.statistics.plugins[i]);
        // Strictly greater: zeros leave -1 in place, and of 0, 40, 40 the first 40 wins, index 1.
        if (nanos > slowest) {
            slowest = nanos;
            view.slowest = static_cast<int>(i);
        }
    }
    return view;
}

}  // namespace status_http
