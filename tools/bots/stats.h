#pragma once

// Round-trip times and their summary.

#include <cstdint>
#include <vector>

namespace veyrune::bots {

struct LatencySummary {
  uint64_t count = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

// The nearest-rank percentile (0 < p <= 100) of samples sorted ascending: the
// smallest sample that at least p percent of the samples do not exceed. 0
// for no samples.
uint32_t Percentile(const std::vector<uint32_t>& sorted, double p);

// Sorts the samples (microseconds) and summarises them in milliseconds.
LatencySummary Summarise(std::vector<uint32_t> samples_us);

}  // namespace veyrune::bots
