// The percentiles the bots report.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "stats.h"

namespace veyrune::bots {
namespace {

std::vector<uint32_t> OneTo(uint32_t n) {
  std::vector<uint32_t> v(n);
  std::iota(v.begin(), v.end(), 1u);
  return v;
}

struct PercentileCase {
  std::vector<uint32_t> sorted;
  double p;
  uint32_t expected;
};

TEST(Percentile, NearestRank) {
  const PercentileCase cases[] = {
      {{}, 50, 0},
      {{7}, 50, 7},
      {{7}, 99, 7},
      {{1, 2}, 50, 1},         // rank ceil(1.0) = 1
      {{1, 2, 3}, 50, 2},      // rank ceil(1.5) = 2
      {OneTo(100), 50, 50},
      {OneTo(100), 99, 99},    // exactly 99 of 100, not 100 through rounding
      {OneTo(100), 100, 100},
      {OneTo(1000), 99, 990},
      {OneTo(1001), 99, 991},  // rank ceil(990.99) = 991
      {OneTo(10), 0.01, 1},    // below the first rank: the smallest sample
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Percentile(c.sorted, c.p), c.expected) << c.sorted.size() << " samples, p" << c.p;
  }
}

TEST(Summarise, SortsAndConvertsToMilliseconds) {
  // 100 samples of 1 ms to 100 ms, shuffled by hand into descending order.
  std::vector<uint32_t> samples;
  for (uint32_t ms = 100; ms >= 1; --ms) samples.push_back(ms * 1000);
  LatencySummary s = Summarise(samples);
  EXPECT_EQ(s.count, 100u);
  EXPECT_DOUBLE_EQ(s.p50_ms, 50.0);
  EXPECT_DOUBLE_EQ(s.p99_ms, 99.0);
  EXPECT_DOUBLE_EQ(s.max_ms, 100.0);

  LatencySummary none = Summarise({});
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.max_ms, 0.0);
}

}  // namespace
}  // namespace veyrune::bots
