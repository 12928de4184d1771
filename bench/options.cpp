/*
 * Turns the command line into Options and Options into a Plan of work for the benchmark.
 * ParseOptions stores what was asked and throws on what it cannot use; MakePlan then settles the
 * amounts that depend only on short mode and the repeat count. Amounts that also depend on payload
 * or pacing are computed later by the Plan's methods, and the filter texts pass through unchanged
 * until a row id is tested against them.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "clock.h"

namespace zv::bench {

namespace {

// Empty parts are dropped, so "A,,B," gives A and B. After a trailing comma start equals the
// text's size, which find and substr both accept, yielding one last empty part.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) parts.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        // Without an equals sign the name is the whole argument and the value is empty, which the
        // numeric options below read as 0 and reject.
        const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
        if (name == "--short") {
            options.shortMode = true;
        } else if (name == "--repeats") {
            options.repeats = std::atoi(value.c_str());
            // Zero must not get through: MakePlan takes it to mean that no count was given.
            if (options.repeats < 1) throw std::invalid_argument("--repeats needs a count of at least 1");
        } else if (name == "--filter") {
            for (const std::string& filter : SplitList(value)) options.filters.push_back(filter);
        } else if (name == "--list") {
            options.list = true;
        } else if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--row") {
            options.row = value;
        } else if (name == "--seconds") {
            options.span.seconds = std::atof(value.c_str());
            if (options.span.seconds <= 0) throw std::invalid_argument("--seconds needs a positive number");
        } else if (name == "--rounds") {
            options.span.rounds = std::atoi(value.c_str());
            if (options.span.rounds < 1) throw std::invalid_argument("--rounds needs a count of at least 1");
        } else if (name == "--impl") {
            if (value != "core" && value != "reference" && value != "zmq")
                throw std::invalid_argument("--impl is core, reference or zmq");
            options.impl = value;
        } else if (name == "--plugins") {
            options.plugins = value;
        } else if (name == "--child") {
            // Order matters: only after a nonempty --child are unknown "--" names collected as its
            // parameters instead of rejected. Names handled above still set their own fields.
            options.child = value;
        } else if (!options.child.empty() && name.rfind("--", 0) == 0) {
            options.childValues[name.substr(2)] = value;
        } else {
            throw std::invalid_argument("unknown argument " + argument);
        }
    }
    return options;
}

void PrintUsage() {
    std::printf(
        "usage: zizuvavizav-bench [--short] [--repeats=N] [--filter=A,B] [--list]\n"
        "       zizuvavizav-bench --row=ID [--seconds=N | --rounds=N] [--impl=core|reference|zmq]\n"
        "\n"
        "Measures the core's message bus beside a reference design, ZeroMQ and the\n"
        "machine's limits, and prints one table. --filter keeps rows whose id\n"
        "contains one of the texts; --list prints the ids. --row runs one row's\n"
        "configuration for about N seconds, or N rounds, for a profiler.\n");
}

// A round count takes precedence over the time. The clock is checked only before a round starts,
// so the last one may run past the limit.
bool ProfileSpan::More(int done, int64_t startedNs) const {
    if (rounds > 0) return done < rounds;
    return NowNs() - startedNs < static_cast<int64_t>(seconds * kNsPerSecond);
}

// Larger payloads get fewer events. For example, 1024 bytes gives 200000 events, or 10000 in short
// mode; 1025 bytes falls into the next step, with 20000 or 1000.
uint64_t Plan::EventsFor(uint32_t payload) const {
    uint64_t events;
    if (payload <= 1024) {
        events = payload == 0 ? 400000 : 200000;
    } else if (payload <= 64 * 1024) {
        events = 20000;
    } else {
        events = 2000;
    }
    return shortMode ? events / 20 : events;
}

uint64_t Plan::LatencySamples(int64_t pacingNs) const {
    // Slow pacing gets fewer samples to bound the waiting: 1000 samples at 1 ms take about a
    // second, or a tenth of that in short mode.
    const uint64_t samples = pacingNs >= kNsPerMs ? 1000 : 5000;
    return shortMode ? samples / 10 : samples;
}

bool Plan::Selected(const std::string& id) const {
    // A --filter with no usable text leaves the list empty, so it selects every row.
    if (filters.empty()) return true;
    for (const std::string& filter : filters)
        if (id.find(filter) != std::string::npos) return true;
    return false;
}

bool Plan::AnySelected(const std::vector<std::string>& ids) const {
    for (const std::string& id : ids)
        if (Selected(id)) return true;
    return false;
}

Plan MakePlan(const Options& options) {
    Plan plan;
    plan.shortMode = options.shortMode;
    // An explicit count overrides the mode for both figures: --repeats=7 gives 7 ordinary and 7
    // memory runs, even with --short.
    plan.repeats = options.repeats != 0 ? options.repeats : options.shortMode ? 3 : 5;
    plan.memoryRepeats = options.repeats != 0 ? options.repeats : options.shortMode ? 1 : 3;
    plan.filters = options.filters;
    plan.runSeconds = options.shortMode ? 0.02 : 0.25;
    plan.readCalls = options.shortMode ? 2000 : 20000;
    plan.flatEvents = options.shortMode ? 100000 : 1000000;
    plan.flatChunk = 1000;
    plan.backlogEvents = options.shortMode ? 20000 : 200000;
    plan.requestsForMemory = options.shortMode ? 100000 : 1000000;
    plan.releases = options.shortMode ? 100 : 1000;
    plan.handlesBeforeRelease = 100000;
    return plan;
}

}  // namespace zv::bench
