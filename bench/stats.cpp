/*
 * Sorts the figures, then reads median, ends and percentiles by position.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

namespace zv::bench {

Summary Summarise(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    const size_t n = runs.size();
    // An even count averages the middle two: 1, 2, 4, 9 gives 3.
    const double median = n % 2 == 1 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
    return {median, runs.front(), runs.back()};
}

double Percentile(std::vector<int64_t>& samples, double p) {
    std::sort(samples.begin(), samples.end());
    // For p 50 of 5 samples, 2.5 rounds up to rank 3, which is index 2; p 0 takes index 0.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(samples.size()));
    const size_t index = rank < 1 ? 0 : std::min(samples.size() - 1, static_cast<size_t>(rank) - 1);
    return static_cast<double>(samples[index]);
}

}  // namespace zv::bench
