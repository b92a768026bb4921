#pragma once

#include <algorithm>
#include <vector>

// The value below which a share p (0 to 1) of the samples lie; 0 without samples.
inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(p * double(samples.size() - 1) + 0.5))];
}
