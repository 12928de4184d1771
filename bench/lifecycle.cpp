/*
 * Times starting and stopping a core over a folder of plugin copies, next to the dynamic loader
 * opening and closing the same files. For each plugin count MeasureLifecycle installs the copies,
 * makes one unrecorded pass of both measurements, then alternates them for the planned repeats.
 * Start and stop come from the same pass, so selecting either row runs both.
 */
#include "lifecycle.h"

#include <cstdio>
#include <stdexcept>

#include "clock.h"
#include "core_handle.h"
#include "machine_limits.h"
#include "plugin_folder.h"

namespace zv::bench {

namespace {

constexpr unsigned kPluginCounts[] = {1, 200};
constexpr double kStopAtOnceNs = 20 * kNsPerMs;

std::string Id(const char* phase, unsigned plugins) {
    return std::string("lifecycle/") + phase + "/" + std::to_string(plugins);
}

struct Times {
    int64_t startNs;
    int64_t stopNs;
};

Times StartAndStop(const PluginFolder& folder) {
    CoreHandle core(folder.executable());
    // Building the CoreHandle stays outside the start time. Likewise its destructor runs after the
    // return value is computed, so it does not count towards the stop time.
    const int64_t begun = NowNs();
    if (!core.Start()) throw std::runtime_error("the core did not start");
    const int64_t started = NowNs();
    core.Stop();
    return {started - begun, NowNs() - started};
}

}  // namespace

std::vector<std::string> LifecycleRowIds() {
    std::vector<std::string> ids;
    for (unsigned plugins : kPluginCounts) {
        ids.push_back(Id("start", plugins));
        ids.push_back(Id("stop", plugins));
    }
    return ids;
}

void MeasureLifecycle(const Plan& plan, Table& table) {
    std::vector<Row> rows;
    for (unsigned plugins : kPluginCounts) {
        if (!plan.Selected(Id("start", plugins)) && !plan.Selected(Id("stop", plugins))) continue;
        std::fprintf(stderr, "start and stop: %u plugin(s)\n", plugins);
        PluginFolder folder;
        std::vector<std::string> paths;
        // Each copy needs its own file, receiver0.so up to receiver199.so: dlopen on a file that
        // is already loaded only raises its reference count, so repeated paths would not be
        // separate loads.
        for (unsigned i = 0; i < plugins; ++i)
            paths.push_back(folder.Install("bench_receiver", "receiver" + std::to_string(i) + ".so"));
        // The results of this pass are dropped, so whatever the first load of newly written files
        // costs extra stays out of the figures.
        StartAndStop(folder);
        OpenAndCloseLibraries(paths);

        const std::string what = std::to_string(plugins) + (plugins == 1 ? " plugin" : " plugins");
        Row start, stop;
        start.id = Id("start", plugins);
        start.label = "Start, " + what;
        start.unit = Unit::kNanoseconds;
        stop.id = Id("stop", plugins);
        stop.label = "Stop, " + what;
        stop.unit = Unit::kNanoseconds;
        // Of the two stop rows, the one with 200 plugins carries the 20 ms target.
        if (plugins == 200) stop.targets = {{Target::Against::kValue, false, kStopAtOnceNs}};
        for (int run = 0; run < plan.repeats; ++run) {
            const Times times = StartAndStop(folder);
            // StartAndStop has already destroyed its core here. Were the libraries still open,
            // dlopen would just raise reference counts and the limit would come out far too low.
            const LoaderTimes loader = OpenAndCloseLibraries(paths);
            start.core.push_back(static_cast<double>(times.startNs));
            stop.core.push_back(static_cast<double>(times.stopNs));
            start.limit.push_back(static_cast<double>(loader.openNs));
            stop.limit.push_back(static_cast<double>(loader.closeNs));
        }
        if (plan.Selected(start.id)) rows.push_back(std::move(start));
        if (plan.Selected(stop.id)) rows.push_back(std::move(stop));
    }
    if (rows.empty()) return;
    table.Section("Start and Stop, plugins that stop at once (limit: dlopen, dlclose of the same files)");
    for (Row& row : rows) table.Add(std::move(row));
}

}  // namespace zv::bench
