#pragma once
// Helpers shared by the application-layer benchmarks.

#include <algorithm>
#include <vector>

namespace quorvel::bench {

// The middle value (the upper one of an even count).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace quorvel::bench
