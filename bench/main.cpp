// The bus benchmark: one table of the core's figures beside the reference
// design, ZeroMQ and the machine's limits, or one row's configuration run
// for a profiler. See docs/benchmarks.md.
#include <clocale>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(ZV_BENCH_MQTT)
#include "bridge_rows.h"
#endif
#include "clock.h"
#include "core_handle.h"
#include "latency.h"
#include "lifecycle.h"
#include "machine.h"
#include "memory.h"
#include "options.h"
#include "plugin_folder.h"
#include "read_calls.h"
#include "release.h"
#include "table.h"
#include "throughput.h"

namespace zv::bench {
namespace {

// The ids follow the order in which Run takes its measurements. A new family of rows needs an
// entry here as well, or --list and the filter check will not know it.
std::vector<std::string> AllRowIds() {
    std::vector<std::string> ids;
    for (auto* list : {ThroughputRowIds, LatencyRowIds, ReadCallRowIds, LifecycleRowIds, MemoryRowIds, ReleaseRowIds})
        for (const std::string& id : list()) ids.push_back(id);
#if defined(ZV_BENCH_MQTT)
    for (const std::string& id : BridgeRowIds()) ids.push_back(id);
#endif
    return ids;
}

// Offers the row id to one family after another; the first to return true has done the run. If
// none does, the exit code is 2.
int Profile(const Options& options, const Plan& plan) {
    if (ProfileThroughput(plan, options.row, options.impl, options.span)) return 0;
    if (ProfileLatency(plan, options.row, options.impl, options.span)) return 0;
    // ProfileReadCalls takes no implementation, so the check for core has to be made here.
    if (options.impl == "core" && ProfileReadCalls(plan, options.row, options.span)) return 0;
#if defined(ZV_BENCH_MQTT)
    if (ProfileBridge(plan, options.row, options.impl, options.span)) return 0;
#endif
    std::fprintf(stderr, "--row takes a throughput, latency or read row id (see --list), not %s\n",
                 options.row.c_str());
    return 2;
}

int Run(const Options& options) {
    const Plan plan = MakePlan(options);
    if (!options.row.empty()) return Profile(options, plan);

    const std::vector<std::string> ids = AllRowIds();
    // Checked before anything is measured, so a mistyped filter fails at once.
    if (!plan.AnySelected(ids)) {
        std::fprintf(stderr, "no row matches the filter (see --list)\n");
        return 2;
    }
    // The second load average is read while printing, after the measurements, so the benchmark's
    // own work can show in it.
    const std::string loadBefore = LoadAverage();
    const int64_t begun = NowNs();
    Table table;
    MeasureThroughput(plan, table);
    MeasureLatency(plan, table);
    MeasureReadCalls(plan, table);
    MeasureLifecycle(plan, table);
    MeasureMemory(plan, table);
    MeasureRelease(plan, table);
#if defined(ZV_BENCH_MQTT)
    MeasureBridge(plan, table);
#endif

    // Results go to stdout and progress messages to stderr, so redirecting stdout captures a clean
    // table.
    std::printf("zizuvavizav bus benchmark, %s mode, %d run%s per figure (memory: %d): median [lowest–highest]\n",
                plan.shortMode ? "short" : "default", plan.repeats, plan.repeats == 1 ? "" : "s", plan.memoryRepeats);
    std::printf("%s\n", DescribeMachine().c_str());
    std::printf("load average before: %s, after: %s; took %.0f s\n\n", loadBefore.c_str(), LoadAverage().c_str(),
                static_cast<double>(NowNs() - begun) / kNsPerSecond);
    const int failing = table.Print(stdout);
    std::printf("\nratios are medians of same-run ratios; %d row%s below target\n", failing, failing == 1 ? "" : "s");
    // Rows below target are reported in the text but leave the exit code at 0; a script has to
    // read the count.
    return 0;
}

}  // namespace
}  // namespace zv::bench

// Exit codes: 0 for a completed run, help or list, 1 for an exception during a measurement, 2 for
// bad options, an unmatched row or filter, or a framework that did not initialise.
int main(int argc, char** argv) {
    using namespace zv::bench;
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "%s\n", error.what());
        PrintUsage();
        return 2;
    }
    // Help and the list are answered before the framework is created, so they work even where it
    // cannot initialise.
    if (options.help) {
        PrintUsage();
        return 0;
    }
    if (options.list) {
        for (const std::string& id : AllRowIds()) std::printf("%s\n", id.c_str());
        return 0;
    }
    if (!options.plugins.empty()) SetBenchPluginDirectory(options.plugins);
    // Lives until main returns, so it outlasts the benches that Run or RunMemoryChild build and
    // destroy.
    CoreFramework framework;
    if (!framework.ok()) {
        std::fprintf(stderr, "the framework did not initialise\n");
        return 2;
    }
    try {
        // A child process measures a single memory configuration and prints its values in place of
        // the table.
        if (!options.child.empty()) return RunMemoryChild(options);
        return Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
