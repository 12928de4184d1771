// The one table: every row with the core's figure, the reference design's,
// the peer's and the limit's (each the median of its runs with their range),
// the ratios core/reference, core/peer and core/limit (medians of the
// ratios of runs made side by side), the row's targets and whether the
// medians meet them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zv::bench {

enum class Unit {
    kPerSecond,  // events, calls, records per second
    kBytesPerSecond,
    kNanoseconds,
    kBytes,
    kBytesDelta,  // a signed change of size
};

struct Target {
    enum class Against { kReference, kPeer, kLimit, kValue };
    Against against;
    bool atLeast;  // ratio (or value) >= bound; otherwise <= bound
    double bound;
};

struct Row {
    std::string id;     // for --filter, e.g. "throughput/0B/1p/1r"
    std::string label;  // as printed
    Unit unit = Unit::kPerSecond;
    std::vector<double> core, reference, peer, limit;  // per run; empty: not measured
    std::vector<Target> targets;
};

class Table {
public:
    void Section(const std::string& title);
    void Add(Row row);
    bool empty() const { return lines_.empty(); }
    // Prints every section and row; returns the number of rows whose
    // targets are not met.
    int Print(std::FILE* out) const;

private:
    struct Line {
        bool section;
        std::string title;
        Row row;
    };
    std::vector<Line> lines_;
};

// A figure as printed, e.g. "12.3 M/s [11.9–12.8]".
std::string FormatFigure(const std::vector<double>& runs, Unit unit);

}  // namespace zv::bench
