// The memory each added worker costs, from runs on exact lines.

#include "analyze/memory_slope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(MarginalMemory, SlopeAndInterceptOfExactLines) {
  struct row {
    std::string name;
    double intercept, slope;
    std::vector<std::int64_t> workers;
  };
  const std::vector<row> rows{
      {"ThreadsShareTheHeap", 5200, 132, {1, 1, 2, 2, 4, 4, 8, 8, 16, 16}},
      {"ProcessesEachHaveOne", 1800, 2450.5, {1, 2, 4, 8, 16, 32, 64}},
      {"TwoCountsOnly", 40000, 1e6, {100, 100, 20000}},
      {"NothingAdded", 7000, 0, {1, 2, 3}},
  };
  for (const row& r : rows) {
    std::vector<workers_pss> runs;
    for (std::int64_t w : r.workers)
      runs.push_back({w, r.intercept + r.slope * static_cast<double>(w)});
    runs.push_back({4, std::nan("")});  // a run without a PSS figure is left out
    auto line = marginal_memory(runs);
    ASSERT_TRUE(line) << r.name;
    EXPECT_NEAR(line->kb_per_worker, r.slope, 1e-9 * (1 + r.slope)) << r.name;
    EXPECT_NEAR(line->intercept_kb, r.intercept, 1e-6 * r.intercept) << r.name;
    EXPECT_EQ(line->runs, r.workers.size()) << r.name;
  }
}

TEST(MarginalMemory, NeedsTwoWorkerCounts) {
  EXPECT_FALSE(marginal_memory({}));
  EXPECT_FALSE(marginal_memory({{4, 1000}, {4, 1100}}));
  EXPECT_FALSE(marginal_memory({{4, 1000}, {8, std::nan("")}}));
  // Scattered runs: the least-squares line through (1, 10), (1, 14) and
  // (3, 20): means 5/3 and 44/3, slope (sum dw dp) / (sum dw^2) =
  // (32/3) / (8/3) = 4, intercept 44/3 - 4 x 5/3 = 8: the line through the
  // mean 12 at one worker and 20 at three.
  auto line = marginal_memory({{1, 10}, {1, 14}, {3, 20}});
  ASSERT_TRUE(line);
  EXPECT_NEAR(line->kb_per_worker, 4, 1e-12);
  EXPECT_NEAR(line->intercept_kb, 8, 1e-12);
}

}  // namespace
