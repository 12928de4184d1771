// The command line, and the plan it makes: which rows run and how much work
// each figure gets.
//
//   --short           few events and small counts, for CI
//   --repeats=N       runs per figure (default 5, short 3)
//   --filter=A,B      only rows whose id contains A or B
//   --list            print the row ids and exit
//   --row=ID          profile: run only the core's configuration of row ID
//   --seconds=N       ... for about N seconds (default 10)
//   --rounds=N        ... for exactly N rounds instead (repeatable counts)
//   --impl=NAME       ... of core (default), reference or zmq
//   --plugins=DIR     where the bench plugins are (default: the build's)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zv::bench {

// How long a profiling run lasts: exactly rounds rounds when set, else as
// many as start within seconds.
struct ProfileSpan {
    double seconds = 10;
    int rounds = 0;
    bool More(int done, int64_t startedNs) const;
};

struct Options {
    bool shortMode = false;
    int repeats = 0;  // 0: the mode's default
    std::vector<std::string> filters;
    bool list = false;
    bool help = false;
    std::string row;
    ProfileSpan span;
    std::string impl = "core";
    std::string plugins;
    // Internal: one measurement in a fresh process, with its parameters.
    std::string child;
    std::map<std::string, std::string> childValues;
};

// Throws std::invalid_argument on anything it does not know.
Options ParseOptions(int argc, char** argv);
void PrintUsage();

// How much work each figure gets.
struct Plan {
    bool shortMode = false;
    int repeats = 5;
    // Memory figures vary little from run to run and each run is a fresh
    // process that takes seconds: they get fewer runs.
    int memoryRepeats = 3;
    std::vector<std::string> filters;

    // Events per run of a throughput figure, all posting threads together;
    // a bus too slow to post them in about runSeconds gets fewer.
    uint64_t EventsFor(uint32_t payload) const;
    double runSeconds = 0.25;
    uint64_t LatencySamples(int64_t pacingNs) const;
    uint64_t readCalls = 0;          // Read calls per run, all plugins together
    uint64_t flatEvents = 0;         // events over which resident size must stay flat
    uint64_t flatChunk = 0;          // posted, then awaited, this many at a time
    uint64_t backlogEvents = 0;      // queued behind a held-up delivery thread
    uint64_t requestsForMemory = 0;  // requests with fresh handles, for resident size
    uint64_t releases = 0;           // timed releases per run
    uint64_t handlesBeforeRelease = 0;

    // Whether a row id passes the filters.
    bool Selected(const std::string& id) const;
    // Whether any of ids does.
    bool AnySelected(const std::vector<std::string>& ids) const;
};

Plan MakePlan(const Options& options);

}  // namespace zv::bench
