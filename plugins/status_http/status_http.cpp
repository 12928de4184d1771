// status_http: an HTTP status page, JSON, the module status document and
// Prometheus metrics for operators.
//
// Load reads and checks the configuration (a fault rejects the plugin) and
// looks up the core's statistics. Open starts the sampler thread and the
// HTTP server; Close stops both and joins their threads, so none of our
// code runs once the core unloads the library. On the delivery thread the
// plugin only copies the module status document (IOCTL 2) and returns.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "guarded_mutex.h"
#include "http_service.h"
#include "module_document.h"
#include "plugin_log.h"
#include "sampler.h"
#include "settings.h"
#include "statistics_source.h"
#include "status_view.h"
#include "zizuvavizav_plugin.h"

namespace {

using namespace status_http;

constexpr uint32_t kPluginId = 0x53544854u;  // "STHT"

struct PluginState {
    Settings settings;
    std::chrono::steady_clock::time_point loadedAt;
    Sampler sampler;
    HttpService http;
    GuardedMutex documentLock;
    std::string document SH_GUARDED_BY(documentLock);
};

// Made in Load, used by the server's and the sampler's threads between Open
// and Close, freed in Unload.
PluginState* state = nullptr;

std::string Document() {
    Held held(state->documentLock);
    return state->document;
}

bool Respond(const std::string& path, Answer& answer) {
    if (path == "/status.xml") {
        answer.body = Document();
        answer.contentType = "application/xml";
        return true;
    }
    const bool page = path == "/";
    const bool json = path == "/status.json";
    const bool metrics = path == "/metrics";
    if (!page && !json && !metrics) return false;
    const auto since = std::chrono::steady_clock::now() - state->loadedAt;
    const StatusView view =
        GatherView(Document(), state->sampler.Samples(),
                   static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
    if (page) {
        answer.body = RenderPage(view);
        answer.contentType = "text/html; charset=utf-8";
    } else if (json) {
        answer.body = RenderJson(view);
        answer.contentType = "application/json";
    } else {
        answer.body = RenderMetrics(view);
        answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
    }
    return true;
}

}  // namespace

int32_t Load(HostInfo* /*host*/, PluginInfo* info) {
    info->ID = kPluginId;
    auto fresh = std::make_unique<PluginState>();
    std::string error;
    if (!ReadSettings(SettingsPath(), fresh->settings, error)) {
        LogError(error);
        info->LoadError = 1;
        return 1;
    }
    fresh->loadedAt = std::chrono::steady_clock::now();
    FindStatistics();
    state = fresh.release();
    return 0;
}

int32_t Open(OpenRequest* /*request*/, OpenResult* /*result*/) {
    if (state == nullptr) return -1;
    if (StatisticsOffered()) state->sampler.Start();
    std::string error;
    if (!state->http.Start(state->settings, &Respond, error)) {
        LogError(error);
        return -1;
    }
    return 0;
}

int32_t IOCTL(IoctlRequest* request, IoctlResult* /*result*/) {
    if (state == nullptr || request->Operation != IOCTL_NOTIFY_OTHERS) return 0;
    const char* data = static_cast<const char*>(request->IoctlData.Data);
    const size_t length = request->IoctlData.Length;
    if (!LooksLikeModuleDocument(data, length)) return 0;
    Held held(state->documentLock);
    // The core broadcasts one document per start; a later look-alike from a
    // plugin does not replace it.
    if (state->document.empty()) state->document.assign(data, length);
    return 0;
}

int32_t Close(CloseRequest* /*request*/, CloseResult* /*result*/) {
    if (state == nullptr) return 0;
    state->http.Stop();
    state->sampler.Stop();
    return 0;
}

int32_t Unload(UnloadRequest* /*request*/, UnloadResult* /*result*/) {
    delete state;
    state = nullptr;
    return 0;
}
