/*
 * Reduces round-trip samples to a count, two percentiles and the maximum; Summarise sorts once,
 * and Percentile then picks real samples without interpolating.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

namespace veyrune::bots {

uint32_t Percentile(const std::vector<uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  // p x n first: 0.99 x 100 is not exactly 99 in binary, 99 x 100 / 100 is.
  double rank = std::ceil(p * static_cast<double>(sorted.size()) / 100.0);
  // Ranks start at 1: with 10 samples, p 99 gives ceil(9.9) = 10, hence index 9.
  size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

LatencySummary Summarise(std::vector<uint32_t> samples_us) {
  std::sort(samples_us.begin(), samples_us.end());
  LatencySummary s;
  s.count = samples_us.size();
  if (samples_us.empty()) return s;
  s.p50_ms = Percentile(samples_us, 50) / 1000.0;
  s.p99_ms = Percentile(samples_us, 99) / 1000.0;
  s.max_ms = samples_us.back() / 1000.0;
  return s;
}

}  // namespace veyrune::bots
