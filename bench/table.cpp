/*
 * Collects rows and prints them as one aligned text table with a verdict for rows that have
 * targets. Section and Add append to one list, so the printed order is the order of the calls.
 * Print builds each line from the row's runs: FormatFigure gives a median with its range in a
 * fitting scale, RatioCell the median of the run-by-run ratios, and Met compares unrounded values
 * with the targets. Padding counts display columns, not bytes.
 */
#include "table.h"

#include <algorithm>
#include <cmath>

#include "stats.h"

namespace zv::bench {

namespace {

constexpr int kLabelWidth = 46;
constexpr int kFigureWidth = 23;
constexpr int kRatioWidth = 8;
constexpr int kTargetWidth = 33;

struct Scale {
    double divisor;
    const char* suffix;
};

// The scale that suits magnitude, for each unit.
Scale ScaleFor(double magnitude, Unit unit) {
    // Without its sign, a shrinkage of 3 MiB gets the same scale as a growth of 3 MiB.
    magnitude = std::fabs(magnitude);
    switch (unit) {
        case Unit::kPerSecond:
            if (magnitude >= 1e9) return {1e9, "G/s"};
            if (magnitude >= 1e6) return {1e6, "M/s"};
            if (magnitude >= 1e3) return {1e3, "k/s"};
            return {1, "/s"};
        case Unit::kBytesPerSecond:
            if (magnitude >= 1024.0 * 1024 * 1024) return {1024.0 * 1024 * 1024, "GiB/s"};
            if (magnitude >= 1024.0 * 1024) return {1024.0 * 1024, "MiB/s"};
            // KiB/s is the smallest scale here, so 512 bytes per second prints as 0.50 KiB/s.
            return {1024.0, "KiB/s"};
        case Unit::kNanoseconds:
            if (magnitude >= 1e9) return {1e9, "s"};
            if (magnitude >= 1e6) return {1e6, "ms"};
            if (magnitude >= 1e3) return {1e3, "µs"};
            return {1, "ns"};
        case Unit::kBytes:
        case Unit::kBytesDelta:
            if (magnitude >= 1024.0 * 1024 * 1024) return {1024.0 * 1024 * 1024, "GiB"};
            if (magnitude >= 1024.0 * 1024) return {1024.0 * 1024, "MiB"};
            if (magnitude >= 1024.0) return {1024.0, "KiB"};
            return {1, "B"};
    }
    return {1, ""};
}

// Three significant digits, or fewer decimals for large numbers; decimals
// when given.
std::string Number(double value, bool sign, int decimals = -1) {
    const double magnitude = std::fabs(value);
    // 123.4 gives 123, 12.34 gives 12.3 and 1.234 gives 1.23. The choice comes before the
    // rounding, so 9.999 prints as 10.00.
    if (decimals < 0) decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
    char text[48];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", decimals, value);
    return text;
}

// The shortest form, for bounds: 2.5, 4, 0.95.
std::string Bound(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Display width in columns: UTF-8 continuation bytes take none.
int Width(const std::string& text) {
    // ≥ and – take three bytes, × and µ two, but one column each; counting bytes would pull the
    // following columns to the left.
    int width = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

// Fills text to width, keeping at least one blank after it.
std::string Pad(const std::string& text, int width) {
    // Text too long for its column is not cut; it pushes the rest of its row to the right.
    const int missing = std::max(1, width - Width(text));
    return text + std::string(static_cast<size_t>(missing), ' ');
}

// Ratios of runs made side by side, paired by index.
std::vector<double> Ratios(const std::vector<double>& core, const std::vector<double>& other) {
    std::vector<double> ratios;
    // Surplus runs on either side are dropped, and so is a pair whose divisor is zero: {10, 12, 9}
    // over {5, 4} gives {2, 3}.
    const size_t n = std::min(core.size(), other.size());
    for (size_t i = 0; i < n; ++i)
        if (other[i] != 0) ratios.push_back(core[i] / other[i]);
    return ratios;
}

// The pointer leads into row and lasts only as long as row does; null stands for a fixed value,
// which has no runs to compare with.
const std::vector<double>* Against(const Row& row, Target::Against against) {
    switch (against) {
        case Target::Against::kReference: return &row.reference;
        case Target::Against::kPeer: return &row.peer;
        case Target::Against::kLimit: return &row.limit;
        case Target::Against::kValue: return nullptr;
    }
    return nullptr;
}

std::string TargetText(const Target& target, Unit unit) {
    const char* relation = target.atLeast ? "≥" : "≤";
    switch (target.against) {
        case Target::Against::kReference: return std::string(relation) + Bound(target.bound) + "× ref";
        case Target::Against::kPeer: return std::string(relation) + Bound(target.bound) + "× peer";
        case Target::Against::kLimit: return std::string(relation) + Bound(target.bound) + "× lim";
        case Target::Against::kValue: {
            // An upper bound of 5000 ns prints as "< 5 µs"; ratio bounds have no unit and print
            // like "≥2.5× ref".
            const Scale scale = ScaleFor(target.bound, unit);
            return std::string(target.atLeast ? "≥ " : "< ") + Bound(target.bound / scale.divisor) + " " + scale.suffix;
        }
    }
    return "";
}

// Whether the medians meet target; unknown (no figure) counts as not met.
bool Met(const Row& row, const Target& target) {
    double value;
    if (target.against == Target::Against::kValue) {
        if (row.core.empty()) return false;
        value = Summarise(row.core).median;
        // A value equal to its upper bound fails, as the printed < says, while a ratio equal to
        // its upper bound passes.
        return target.atLeast ? value >= target.bound : value < target.bound;
    }
    // kValue has returned above, so Against does not give null here.
    const std::vector<double> ratios = Ratios(row.core, *Against(row, target.against));
    if (ratios.empty()) return false;
    // Core {10, 20, 30} over {10, 5, 10} has the ratios 1, 4 and 3 and so the median 3, where
    // dividing the medians would give 2.
    value = Summarise(ratios).median;
    return target.atLeast ? value >= target.bound : value <= target.bound;
}

std::string RatioCell(const Row& row, const std::vector<double>& other) {
    const std::vector<double> ratios = Ratios(row.core, other);
    if (ratios.empty()) return "";
    return Number(Summarise(ratios).median, false);
}

}  // namespace

std::string FormatFigure(const std::vector<double>& runs, Unit unit) {
    if (runs.empty()) return "";
    const Summary summary = Summarise(runs);
    // Sizes read best in one scale for all three numbers; rates and times
    // in the median's, however far an outlier lies.
    const bool size = unit == Unit::kBytes || unit == Unit::kBytesDelta;
    // With deltas of -2 MiB, 100 KiB and 300 KiB the lowest sets the scale: +0.10 MiB
    // [-2.00–+0.29].
    const double magnitude =
        size ? std::max({std::fabs(summary.median), std::fabs(summary.low), std::fabs(summary.high)}) : summary.median;
    const Scale scale = ScaleFor(magnitude, unit);
    const bool sign = unit == Unit::kBytesDelta;
    const bool whole = scale.divisor == 1;  // bytes, nanoseconds, counts
    auto number = [&](double value) {
        return whole ? Number(std::round(value), sign, 0) : Number(value / scale.divisor, sign);
    };
    std::string text = number(summary.median) + " " + scale.suffix;
    if (runs.size() > 1) text += " [" + number(summary.low) + "–" + number(summary.high) + "]";
    return text;
}

void Table::Section(const std::string& title) { lines_.push_back({true, title, {}}); }

void Table::Add(Row row) { lines_.push_back({false, "", std::move(row)}); }

int Table::Print(std::FILE* out) const {
    int failing = 0;
    const std::string header = Pad("row", kLabelWidth) + Pad("core", kFigureWidth) + Pad("reference", kFigureWidth) +
                               Pad("peer", kFigureWidth) + Pad("limit", kFigureWidth) + Pad("c/ref", kRatioWidth) +
                               Pad("c/peer", kRatioWidth) + Pad("c/lim", kRatioWidth) + Pad("target", kTargetWidth) +
                               "result";
    std::fprintf(out, "%s\n", header.c_str());
    for (const Line& line : lines_) {
        if (line.section) {
            std::fprintf(out, "\n%s\n", line.title.c_str());
            continue;
        }
        const Row& row = line.row;
        std::string targets;
        bool met = true;
        for (const Target& target : row.targets) {
            if (!targets.empty()) targets += ", ";
            targets += TargetText(target, row.unit);
            // The text is added before the test, and && skips only Met, so a row lists all its
            // targets even after one has failed.
            met = met && Met(row, target);
        }
        const std::string result = row.targets.empty() ? "" : met ? "pass" : "FAIL";
        // Rows without targets get an empty result and never count as failing.
        if (!row.targets.empty() && !met) ++failing;
        const std::string text =
            Pad("  " + row.label, kLabelWidth) + Pad(FormatFigure(row.core, row.unit), kFigureWidth) +
            Pad(FormatFigure(row.reference, row.unit), kFigureWidth) +
            Pad(FormatFigure(row.peer, row.unit), kFigureWidth) + Pad(FormatFigure(row.limit, row.unit), kFigureWidth) +
            Pad(RatioCell(row, row.reference), kRatioWidth) + Pad(RatioCell(row, row.peer), kRatioWidth) +
            Pad(RatioCell(row, row.limit), kRatioWidth) + Pad(targets, kTargetWidth) + result;
        // No trailing blanks.
        std::string trimmed = text;
        // For a line of blanks only, npos + 1 wraps to 0 and everything is erased.
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        std::fprintf(out, "%s\n", trimmed.c_str());
    }
    return failing;
}

}  // namespace zv::bench
