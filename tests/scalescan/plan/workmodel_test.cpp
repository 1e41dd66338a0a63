// The chunk plan scalescan expects chunkrace to follow and the work it costs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "plan/workmodel.h"

namespace {

std::vector<std::pair<std::int64_t, std::int64_t>> pairs(const std::vector<chunk>& plan) {
  std::vector<std::pair<std::int64_t, std::int64_t>> v;
  for (const auto& c : plan) v.emplace_back(c.start, c.size);
  return v;
}

TEST(ChunkPlan, ContiguousCutAndEmptyChunks) {
  using v = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(pairs(chunk_plan(4, 500, 2000)), (v{{0, 500}, {500, 500}, {1000, 500}, {1500, 500}}));
  // The last chunk cut at the end of the digits.
  EXPECT_EQ(pairs(chunk_plan(3, 500, 1200)), (v{{0, 500}, {500, 500}, {1000, 200}}));
  // Workers past the end get empty chunks.
  auto six = chunk_plan(6, 500, 2000);
  EXPECT_EQ(six[4].size, 0);
  EXPECT_EQ(six[5].size, 0);
  // A chunk larger than all digits: worker 0 computes everything.
  auto wide = chunk_plan(2, 5000, 2000);
  EXPECT_EQ(wide[0].start, 0);
  EXPECT_EQ(wide[0].size, 2000);
  EXPECT_EQ(wide[1].size, 0);
  // Chunk sizes near the top of the type do not overflow the starts.
  auto huge = chunk_plan(3, INT64_MAX / 2, 100);
  EXPECT_EQ(huge[0].size, 100);
  EXPECT_EQ(huge[1].size, 0);
  EXPECT_EQ(huge[2].size, 0);
}

TEST(Work, TenThirdsOfTheEndSquared) {
  EXPECT_DOUBLE_EQ(chunk_work({0, 0}), 0);
  EXPECT_DOUBLE_EQ(chunk_work({2000, 0}), 0);
  EXPECT_DOUBLE_EQ(chunk_work({0, 3}), 30);  // 10/3 x 9
  // The start does not matter, only the end: a worker computes from digit 0.
  EXPECT_DOUBLE_EQ(chunk_work({1500, 500}), chunk_work({0, 2000}));
  // 10/3 x (500^2 + 1000^2 + 1200^2) = 10/3 x 2690000.
  EXPECT_NEAR(plan_work(chunk_plan(3, 500, 1200)), 26900000.0 / 3, 1e-6);
  // Strong scaling of 2000 digits over 2 workers costs 10/3 x (1000^2 + 2000^2).
  EXPECT_NEAR(plan_work(chunk_plan(2, 1000, 2000)), 50000000.0 / 3, 1e-6);
  // Empty workers add nothing.
  EXPECT_DOUBLE_EQ(plan_work(chunk_plan(6, 500, 2000)), plan_work(chunk_plan(4, 500, 2000)));
}

// Worked by hand: equal chunks of a plan of W workers cost 10/3 x (i C)^2
// for i = 1..W, so on W or more CPUs the bound is sum(i^2) / (W x W^2).
TEST(EfficiencyBound, OfTheChunkPlan) {
  // One worker, or one CPU: nothing to lose.
  EXPECT_DOUBLE_EQ(plan_efficiency_bound(chunk_plan(1, 100, 100), 8), 1.0);
  EXPECT_DOUBLE_EQ(plan_efficiency_bound(chunk_plan(4, 25, 100), 1), 1.0);
  // Two workers on enough CPUs: (1 + 4) / (2 x 4).
  EXPECT_DOUBLE_EQ(plan_efficiency_bound(chunk_plan(2, 50, 100), 8), 5.0 / 8);
  // Four: (1 + 4 + 9 + 16) / (4 x 16).
  EXPECT_DOUBLE_EQ(plan_efficiency_bound(chunk_plan(4, 25, 100), 4), 30.0 / 64);
  // Sixteen: 1496 / (16 x 256).
  EXPECT_NEAR(plan_efficiency_bound(chunk_plan(16, 10, 160), 16), 1496.0 / 4096, 1e-12);
  // Four workers on two CPUs: the work spread over two CPUs (15 units of 30
  // each) exceeds the largest chunk (16), so the bound is 30 / (2 x 16).
  EXPECT_DOUBLE_EQ(plan_efficiency_bound(chunk_plan(4, 25, 100), 2), 30.0 / 32);
  // Fractional CPUs (a quota of 1.5): lanes are min(workers, 1.5).
  EXPECT_DOUBLE_EQ(plan_efficiency_bound(chunk_plan(2, 50, 100), 1.5),
                   5.0 / (1.5 * std::max(4.0, 5.0 / 1.5)));
  // Empty workers count as lanes that get nothing.
  EXPECT_DOUBLE_EQ(plan_efficiency_bound(chunk_plan(3, 100, 100), 8), 1.0 / 3);
  EXPECT_DOUBLE_EQ(plan_efficiency_bound({}, 4), 0.0);
}

TEST(OutputDigits, SmallerOfPlanAndDigits) {
  EXPECT_EQ(plan_output_digits(4, 500, 2000), 2000);
  EXPECT_EQ(plan_output_digits(4, 300, 2000), 1200);
  EXPECT_EQ(plan_output_digits(6, 500, 2000), 2000);
  EXPECT_EQ(plan_output_digits(1, 1, 1), 1);
  EXPECT_EQ(plan_output_digits(3, INT64_MAX / 2, 100), 100);
}

}  // namespace
