// Summaries of repeated figures: the median with the range of the runs, and
// percentiles of latency samples.
#pragma once

#include <cstdint>
#include <vector>

namespace zv::bench {

struct Summary {
    double median = 0;
    double low = 0;
    double high = 0;
};

// Median and range; runs must not be empty.
Summary Summarise(std::vector<double> runs);

// The p-th percentile (0 to 100) by the nearest-rank rule; samples must not
// be empty. Sorts samples.
double Percentile(std::vector<int64_t>& samples, double p);

}  // namespace zv::bench
